// The module simulator: many simulated modules served from one UDP socket on port 4800 (and one
// TCP listener on port 4900) by one thread inside the sim namespace of a TestNetwork.
//
// Packets are written here from the module protocol's byte layouts, independently of cfglink, so
// that tests check the library instead of echoing it.
//
// Which module a datagram is for: its destination address (IP_PKTINFO) names the module; the reply
// leaves from that address. A datagram to 255.255.255.255 goes to every module, and is taken only
// when it arrives on a link that is not a macvlan: the macvlans of module MACs receive copies of
// each broadcast, which a module on one LAN sees once (those copies are not logged either).
// Datagrams to any other address are logged and dropped.
//
// Handlers run on the simulator's thread under its lock: they must not call the Simulator.
//
// What a module takes: a request whose length field (offset 2, big-endian) equals the datagram's
// size. Command 1 (search, and the record refresh: the same request without exclusion list) carries
// no DeviceKey: every addressed module answers unless its key is in the exclusion list. Every other
// command carries the DeviceKey of the module at offset 8; a module whose key differs stays silent,
// also when the request was sent to its own address.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "testing/fd.h"

namespace modsim {

inline constexpr uint16_t kQueryPort = 4800;
inline constexpr uint16_t kSessionPort = 4900;
inline constexpr int kQueryHeaderSize = 20;
inline constexpr int kSearchRequestHeader = 8;
inline constexpr int kSearchReplySize = 24;
inline constexpr int kKeySize = 12;
inline constexpr int kSessionHeaderSize = 4;

using Mac = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, kKeySize>;
using Bytes = std::vector<uint8_t>;

// A module's settings. Later queries read their fields here; until a query has a handler row,
// `payloads` gives the payload of its reply (the header is added).
struct Settings {
  std::string name;
  std::string password;
  std::map<uint8_t, Bytes> payloads;  // UDP command code -> reply payload
};

struct ModuleConfig {
  uint32_t address = 0;                       // network order; where the module answers
  std::optional<uint32_t> reported_address;   // address in its search reply; unset: address
  uint32_t ap_id = 0;
  uint16_t model_code = 0;
  Mac mac{};
  Settings settings;
};

// A module with a key of its own for each n: AP ID 0x80001000 + n, model 0x8000 | n, MAC
// 02:4d:53:00:hi(n):lo(n).
ModuleConfig MakeModule(int n, uint32_t address);
// AP ID (LE), model code (LE), MAC: as the module writes it and expects it in requests.
Key KeyOf(const ModuleConfig& config);

// A datagram sent before the real reply.
enum class Foreign {
  kNone,
  kOtherCommand,   // the reply with another command code in byte 0
  kOtherSequence,  // the reply with the sequence number plus one
  kShort,          // the reply without its last 4 bytes
  kOtherSource,    // the reply, sent from Behaviour::foreign_source
};

// How a module answers; settable while the simulator runs.
struct Behaviour {
  bool silent = false;
  uint8_t status = 0;                          // non-zero: the status byte of every reply
  Foreign foreign = Foreign::kNone;
  uint32_t foreign_source = 0;                 // kOtherSource; 0: sim0's own 10.77.0.2
  int repeat = 1;                              // replies per request
  int ignore_first = 0;                        // requests left unanswered after SetBehaviour
  std::chrono::milliseconds delay{0};          // before the reply (and its foreign datagram)
  bool broadcast_reply = false;                // reply to 255.255.255.255:sender's port
};

// A module as the simulator keeps it. Handlers may change its state.
struct Module {
  ModuleConfig config;
  Behaviour behaviour;
  int requests = 0;  // requests for it (key matched; excluded searches too) since SetBehaviour
  int locate = -1;   // last locate value (0 or 1 from the library), -1 before any
};

// One datagram the simulator received (and did not drop as a broadcast copy).
struct Request {
  int module = -1;  // index of the addressed module; -1 for a broadcast or an unknown address
  Bytes bytes;
  uint32_t source = 0;  // network order
  uint16_t source_port = 0;
  uint32_t destination = 0;  // network order
};

// A UDP query handler: the request (header included) for one module; returns the whole reply
// datagram, or nothing to stay silent. Misbehaviours are applied by the simulator afterwards.
using QueryHandler = std::function<std::optional<Bytes>(Module& module, std::span<const uint8_t>)>;

// Reply header for a request: command | 0x80, status 0, total length (big-endian), the request's
// sequence number, the module's DeviceKey; then the payload.
Bytes MakeReply(const ModuleConfig& config, std::span<const uint8_t> request,
                std::span<const uint8_t> payload);

// A TCP session on port 4900. `state` is the handler's own per-connection state.
struct Session {
  int module = -1;
  uint32_t peer = 0;  // network order
  uint16_t peer_port = 0;
  std::any state;
  bool close = false;  // set by a handler: close the connection after sending its reply
};
// A session command handler: one complete request (4-byte header and payload); returns the bytes
// to send back, or nothing.
using SessionHandler =
    std::function<std::optional<Bytes>(Session& session, Module& module, std::span<const uint8_t>)>;

class Simulator {
 public:
  // Serves in the given network namespace (TestNetwork::NamespaceFd(Side::kSim)); -1: in the
  // caller's. Check ok(): the sockets may fail.
  explicit Simulator(int netns_fd);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Adds a module; its index is returned. The address must answer in the namespace.
  int AddModule(const ModuleConfig& config);
  int ModuleCount() const;
  // A copy of a module's state, and a change of it under the simulator's lock.
  Module GetModule(int index) const;
  void UpdateModule(int index, const std::function<void(Module&)>& change);
  // Sets how the module answers and restarts its request count (for ignore_first).
  void SetBehaviour(int index, const Behaviour& behaviour);
  int LocateState(int index) const;

  // Adds or replaces the handler row of a UDP command. keyed false: the request carries no
  // DeviceKey (command 1).
  void SetQueryHandler(uint8_t command, QueryHandler handler, bool keyed = true);
  // Adds or replaces the handler row of a session command.
  void SetSessionHandler(uint8_t command, SessionHandler handler);

  // Replies leave in bursts of at most `burst` datagrams, one burst per `interval` (default 10 per
  // millisecond), so that a receiver that reads at least every 10 ms holds no more than about 100
  // replies at a time (a default SO_RCVBUF holds some 256 small datagrams). burst 0: no pacing.
  void SetPacing(int burst, std::chrono::microseconds interval);

  std::vector<Request> Requests() const;
  void ClearRequests();
  // Waits until the log holds at least n requests; false when the deadline passed first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds deadline) const;

 private:
  struct Row {
    bool keyed;
    QueryHandler handler;
  };
  // Where a datagram came from, for the answer.
  struct Peer {
    uint32_t address;  // network order
    uint16_t port;
    int ifindex;  // link it arrived on
  };
  struct Outgoing {
    std::chrono::steady_clock::time_point due;
    Bytes bytes;
    uint32_t from;  // network order
    uint32_t to;    // network order
    uint16_t port;
    int ifindex;  // 0: as routed
  };
  class Server;

  void Serve(int netns_fd, std::promise<std::string>* started);
  // Logs the datagram and queues the answers of the modules it is for.
  void HandleDatagram(std::span<const uint8_t> data, const Peer& peer, uint32_t destination,
                      std::vector<Outgoing>& out);
  void Answer(Module& module, const Row* row, std::span<const uint8_t> data, const Peer& peer,
              std::vector<Outgoing>& out);
  int ModuleAt(uint32_t address) const;
  std::optional<Bytes> HandleSession(Session& session, std::span<const uint8_t> request);

  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::vector<Module> modules_;
  std::unordered_map<uint32_t, int> by_address_;
  std::map<uint8_t, Row> query_table_;
  std::map<uint8_t, SessionHandler> session_table_;
  std::vector<Request> log_;
  int burst_ = 10;
  std::chrono::microseconds interval_{1000};

  testnet::Fd wake_;  // eventfd: stop
  std::string error_;
  std::thread thread_;
};

}  // namespace modsim
