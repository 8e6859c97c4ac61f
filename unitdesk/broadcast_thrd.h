// The search thread: runs the library search, stages each acceptable answer, then attaches and
// queries every staged module into a DeviceRecord. Everything it shows or lists is handed to the
// UI thread and done there before it goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "cfglink.h"
#include "device_record.h"

namespace ui {
class UiInvoker;
}

// At most this many modules are staged per search, and the main window holds as many records.
inline constexpr int kMaxDevices = 256;

// What the search thread hands to the UI thread; every member runs on the UI thread.
struct SearchClient {
  std::function<void()> clear_found;                           // empty the progress list
  std::function<void(const DeviceRecord&)> add_found;          // one answer to the progress list
  std::function<void(std::vector<DeviceRecord>)> add_devices;  // the records that passed
};

class BroadcastThrd {
 public:
  // target: a module's address (network order) for a search by IP, nothing for a broadcast.
  // stop: set when the user presses Stop. restart: set after a command restarted modules, so
  // that a broadcast search waits one second first. done: set when the thread ends, whatever the
  // outcome. The thread starts at once.
  BroadcastThrd(ui::UiInvoker& ui, SearchClient client, std::optional<uint32_t> target,
                const std::atomic<bool>& stop, std::atomic<bool>& restart, std::atomic<bool>& done);
  // Asks the thread to stop and waits for it. The UI invoker must have been shut down first when
  // this runs on the UI thread while the thread may still wait on it.
  ~BroadcastThrd();
  BroadcastThrd(const BroadcastThrd&) = delete;
  BroadcastThrd& operator=(const BroadcastThrd&) = delete;

  // Ends the thread at its next step: no further module is queried or listed.
  void Terminate() { terminated_ = true; }

 private:
  void QueryFoundDevices();
  // SearchReplyProc's work for this search.
  int OnReply(const DSINFO* rec);
  // Attaches and queries one staged record; false (reported, handle released) when a query failed.
  bool QueryDevice(DeviceRecord& r);
  bool Stopping() const { return terminated_ || stop_; }
  // Shows a query's failure (with the module's address) on the UI thread and waits for it.
  void Report(const DeviceRecord& r, const char* prefix, int code);
  void Message(const char* text);

  friend int SearchReplyProc(const DSINFO* rec);

  ui::UiInvoker& ui_;
  SearchClient client_;
  std::optional<uint32_t> target_;
  const std::atomic<bool>& stop_;
  std::atomic<bool>& restart_;
  std::atomic<bool>& done_;
  std::atomic<bool> terminated_{false};
  std::vector<DeviceRecord> staged_;  // the search thread's own
  std::thread thread_;
};

// The SearchProc of the running search.
int SearchReplyProc(const DSINFO* rec);
