#include "transfer_slots.h"

#include <array>
#include <mutex>

namespace {

struct TransferSlot {
  std::thread::id thread;  // default: a free slot
  std::shared_ptr<AbortEvent> abort;
  int last_count = -1;
  const char* name = nullptr;
  std::function<void(const TransferProgress&)> post;
  int stops_answered = 0;
};

std::mutex g_mutex;
std::array<TransferSlot, kTransferSlots> g_slots;

int Progress(int done, int total) {
  TransferProgress report;
  std::function<void(const TransferProgress&)> post;
  {
    std::lock_guard lock(g_mutex);
    int index = -1;
    for (int i = 0; i < kTransferSlots; ++i)
      if (g_slots[i].thread == std::this_thread::get_id()) {
        index = i;
        break;
      }
    if (index < 0) return -1;
    TransferSlot& slot = g_slots[index];
    // Each stop is answered with -1 once: serline holds the first for the rest of the transfer,
    // and one more ends what a stopped transfer still waits out (a ZModem receive that drops
    // what the sender still had on its way).
    if (slot.abort && slot.abort->Times() > slot.stops_answered) {
      slot.stops_answered = slot.abort->Times();
      return -1;
    }
    // serline reports about 20 times a second and its last count at the end: every new count
    // goes to the window, so that the last one is never held back.
    if (done == slot.last_count) return 0;
    slot.last_count = done;
    report.percent = TransferPercent(done, total);
    report.done = done;
    report.total = total;
    if (slot.name) report.name = slot.name;
    post = slot.post;
  }
  if (post) post(report);
  return 0;
}

}  // namespace

int TransferPercent(int done, int total) {
  if (total <= 0) return 0;
  double percent = static_cast<double>(done) / total * 100.0;
  return percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
}

void ClearTransferSlots() {
  std::lock_guard lock(g_mutex);
  g_slots.fill({});
}

int AddTransferSlot(std::thread::id thread, std::shared_ptr<AbortEvent> abort, const char* name,
                    std::function<void(const TransferProgress&)> post) {
  std::lock_guard lock(g_mutex);
  for (int i = 0; i < kTransferSlots; ++i) {
    if (g_slots[i].thread != std::thread::id()) continue;
    g_slots[i] = {thread, std::move(abort), -1, name, std::move(post), 0};
    return i;
  }
  return -1;
}

void RemoveTransferSlot(int index) {
  if (index < 0 || index >= kTransferSlots) return;
  std::lock_guard lock(g_mutex);
  g_slots[index] = {};
}

int FindTransferSlot(std::thread::id thread) {
  std::lock_guard lock(g_mutex);
  for (int i = 0; i < kTransferSlots; ++i)
    if (g_slots[i].thread == thread) return i;
  return -1;
}

int TransmitProgress(int done, int, int, int total) { return Progress(done, total); }
int ReceiveProgress(int done, int, int, int total) { return Progress(done, total); }
