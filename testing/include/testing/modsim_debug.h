// The debug channel of the simulated modules: TCP port 8000 of every module's address, served by
// a thread of its own in the simulator's namespace.
//
// A module accepts a connection whatever its AP does (a console connects before it starts the AP).
// Text that a test hands over leaves only while the module's AP runs; when the AP stops, the
// module closes its connections. The channel is read-only for the PC: whatever arrives is counted
// and dropped. On request a module closes its connections, refuses connections (no listener, so
// the PC's connect is refused at once), starts listening only after a delay, or floods the channel
// with text lines while its AP runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "common/unique_fd.h"
#include "testing/modsim.h"

namespace modsim {

inline constexpr uint16_t kDebugPort = 8000;

// What one module's debug channel saw.
struct DebugLog {
  int connections = 0;          // accepted so far
  int open = 0;                 // open now
  uint64_t bytes_received = 0;  // from the PC (the console must send nothing)
  uint64_t bytes_sent = 0;      // text and flood together
};

// The line that a flood repeats: 63 visible bytes and "\n".
inline constexpr char kFloodLine[] =
    "flood 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRS\n";
static_assert(sizeof kFloodLine - 1 == 64);

class DebugServer {
 public:
  // Serves the modules of sim (also those added later) in the namespace netns_fd. Check ok().
  DebugServer(Simulator& sim, int netns_fd);
  ~DebugServer();
  DebugServer(const DebugServer&) = delete;
  DebugServer& operator=(const DebugServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Queues text for the module's connection; it leaves while the AP runs and a connection is open.
  void Send(int module, const Bytes& text);
  void Send(int module, const std::string& text) { Send(module, Bytes(text.begin(), text.end())); }
  // Close, Refuse and ListenAfter have taken effect when they return.
  // Closes the module's open connections now.
  void Close(int module);
  // refuse: the module stops listening, so that connects are refused; false listens again.
  void Refuse(int module, bool refuse);
  // The module listens only once delay has passed from now (connects before are refused).
  void ListenAfter(int module, std::chrono::milliseconds delay);
  // While on and the AP runs, the module writes kFloodLine as fast as the PC takes it.
  void Flood(int module, bool on);

  DebugLog Log(int module) const;
  // Text queued for the module and not yet sent.
  size_t Pending(int module) const;
  // Waits until the module has accepted n connections in all; false when the deadline passed.
  bool WaitForConnections(int module, int n, std::chrono::milliseconds deadline) const;
  // Waits until no text is queued for the module; false when the deadline passed.
  bool WaitSent(int module, std::chrono::milliseconds deadline) const;

 private:
  struct Channel {
    Bytes pending;
    bool refuse = false;
    std::chrono::steady_clock::time_point listen_at{};
    bool flood = false;
    bool close = false;  // a Close waiting for the server thread
    DebugLog log;
  };
  class Server;

  void Serve(int netns_fd, std::promise<std::string>* started);
  void Wake();
  // Changes the module's channel and waits until the server thread has acted on it.
  void Apply(const std::function<void(Channel&)>& change, int module);

  Simulator& sim_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, Channel> channels_;
  bool stopping_ = false;
  uint64_t syncs_ = 0;  // Syncs of the server thread so far
  kit::UniqueFd wake_;
  std::string error_;
  std::thread thread_;
};

}  // namespace modsim
