// The table of running transfers: the progress callbacks that serline calls carry no context, so
// each finds its transfer by the calling thread. Exactly 256 slots, under a mutex.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "abort_event.h"

// One progress report, carried by value to the UI thread.
struct TransferProgress {
  int percent = 0;  // 0..100
  int done = 0;
  int total = 0;
  std::string name;  // receives: the name buffer's text
};

inline constexpr int kTransferSlots = 256;

void ClearTransferSlots();
// The slot index, or -1 when all are taken. `name` is the view's name buffer (receives only),
// read on the worker thread that writes it.
int AddTransferSlot(std::thread::id thread, std::shared_ptr<AbortEvent> abort, const char* name,
                    std::function<void(const TransferProgress&)> post);
void RemoveTransferSlot(int index);  // a negative index is ignored
int FindTransferSlot(std::thread::id thread);

// The callbacks given to serline: -1 once for each stop, 0 to go on.
int TransmitProgress(int done, int unused1, int unused2, int total);
int ReceiveProgress(int done, int unused1, int unused2, int total);

// Percent of done in total, held to 0..100; 0 for a total of 0 or less.
int TransferPercent(int done, int total);
