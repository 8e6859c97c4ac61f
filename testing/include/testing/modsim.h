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
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/unique_fd.h"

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

// Settings of one network interface, by interface index.
struct Interface {
  uint32_t ip = 0;  // addresses in network order
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  uint8_t address_mode = 0;  // 0 static, 1 DHCP, 2 BOOTP
  std::string location_host;  // IP-location report target
  uint16_t location_port = 0;
  uint16_t location_period = 0;
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
  uint16_t entry_field = 0;  // the second 16-bit field of its interface table entry
};

// Interface index 255 names the module's first interface (the lowest index); others themselves.
uint16_t InterfaceIndex(const std::map<uint16_t, Interface>& interfaces, uint16_t index);

struct PppSettings {
  std::array<uint8_t, 4> settings{};
  std::string user;
  std::string password;  // in the clear; masked on the wire
  std::array<uint32_t, 4> words{};
  std::array<uint8_t, 2> options{};
  std::string text1;
  std::string text2;
};

// Settings of one serial port. Fields the library passes through are kept as its bytes.
struct SerialPort {
  uint8_t baud_index = 0;  // row of the baud table, as the set command sends it
  uint8_t line_control = 0;
  uint8_t flow_control = 0;
  uint8_t fifo = 0;
  uint8_t interface = 0;  // 0 RS-232, 1 RS-422, 2 RS-485 2-wire, 3 RS-485 4-wire
  std::string name;
  uint8_t op_mode = 0;
  std::array<uint8_t, 3> packing{};
  uint32_t packing_value = 0;
  uint32_t inactivity_time = 0;
  uint32_t alive_time = 0;
  uint8_t driver_mode = 0;
  uint16_t server_value0 = 0;  // TCP server mode
  uint16_t server_value1 = 0;
  uint8_t server_value2 = 0;
  std::array<std::string, 4> client_hosts;  // TCP client mode
  std::array<uint16_t, 4> client_ports{};
  uint8_t client_value = 0;
  std::array<uint8_t, 48> udp{};  // UDP mode
  uint16_t udp_value = 0;
  std::array<uint8_t, 3> alert{};
  PppSettings ppp;
  // Read by the queries only.
  uint8_t line_status = 0;  // bit 0 DTR, 1 RTS, 4 CTS, 5 DSR, 7 DCD
  std::array<uint32_t, 4> counters{};
  std::array<uint8_t, 12> ppp_status{};
  std::array<uint8_t, 16> ppp_statistic{};
};

// An open socket of a module, as its socket list reports it. Addresses in network order.
struct SocketEntry {
  uint32_t remote = 0;
  uint32_t local = 0;
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  uint8_t type = 1;  // non-zero TCP, 0 UDP
  uint8_t state = 0;
  uint8_t extra = 0;
};

inline constexpr int kPorts = 16;
inline constexpr int kIPFilterEntries = 16;

// A module's settings: what the session commands set and the queries read. Until a query has a
// handler row, `payloads` gives the payload of its reply (the header is added).
struct Settings {
  std::string name;
  std::string password;  // checked by the login
  std::map<uint8_t, Bytes> payloads;  // UDP command code -> reply payload

  int port_count = 2;  // serial ports the module reports
  std::array<SerialPort, kPorts> ports;
  std::map<uint16_t, Interface> interfaces;  // by interface index
  uint8_t watchdog = 0;
  uint8_t debug = 0;
  uint8_t console = 0;
  uint8_t environment_mode = 0;  // 0 Running, 1 Developing
  uint8_t modem_setting = 0;
  std::array<uint16_t, 8> time{};  // the DeviceTime fields: year from 1900, month from 0, ...
  std::string time_server;
  int32_t utc_offset = 0;  // seconds
  uint32_t zone_index = 0;
  std::map<uint32_t, Bytes> memory;  // address -> the bytes last written there
  uint8_t snmp_flag = 0;
  std::array<std::string, 4> snmp_texts;  // in the record's order (offsets 4, 44, 84, 124)
  std::string mail_alert_text;
  uint32_t mail_alert_value = 0;
  std::array<uint8_t, 320> mail_alert_texts{};  // five 64-byte texts
  std::array<uint8_t, 2> phy_mode{};
  std::array<uint8_t, 4> gra_arp{};  // byte, byte, u16 little-endian
  std::array<uint16_t, 3> alert{};
  bool ip_filter_enabled = false;
  std::array<std::array<uint8_t, 12>, kIPFilterEntries> ip_filter{};
  uint32_t dio_modes = 0;  // bit c: channel c
  uint32_t dio_states = 0;
  uint32_t dio_port = 0;
  std::array<uint32_t, 2> cmd_state{};
  std::string mail_user;
  std::string mail_password;  // in the clear; masked on the wire
  int ppp_auth_count = 0;
  std::array<std::array<uint8_t, 20>, 16> ppp_auth_names{};
  std::array<std::string, 16> ppp_auth_passwords;
  // Commands that act rather than set.
  bool ap_installed = true;
  bool ap_running = false;
  int saves = 0;      // save and restart
  int restarts = 0;   // restarts without saving
  int factory_defaults = 0;
  int log_clears = 0;
  std::vector<int> erased_banks;
  Bytes firmware_change;  // payload of the last firmware change request
  // Read by the queries only.
  uint32_t fs_value = 0;
  std::string fs_header;
  std::string ap_name;
  uint32_t ap_version = 0;
  std::array<uint8_t, 6> ap_date{};  // u16 year (little-endian), month, day, hour, minute
  uint32_t ap_size = 0;
  std::array<uint32_t, 3> kernel{};  // version, a value passed along, serial number
  uint16_t kernel_flags = 0;
  uint16_t paged_netstat = 1;  // answers the paged socket list
  std::vector<SocketEntry> sockets;
  int socket_page = 16;  // entries per reply of the paged socket list
  std::vector<std::array<uint8_t, 20>> routes;
  std::map<uint8_t, std::array<uint8_t, 8>> phy_status;  // by PHY port

  // Uploads and downloads (modsim_transfer.cpp).
  std::map<uint8_t, Bytes> uploads;  // stream command (5, 6, 8, 11, 30) -> the bytes last taken
  Bytes ap_config;                   // served by command 12; replaced by uploads 11 and 30
  Bytes log;                         // served by command 13
  std::map<int, Bytes> banks;        // AP configuration by bank (commands 20 and 21)
  std::array<uint32_t, 3> bank_words{};  // the words of the last download by words
  // Extended commands (modsim_ext.cpp): values by (sub-code, argument byte, second argument byte)
  // as they travel; files by type as the last upload left them (a removal erases them).
  std::map<std::tuple<uint32_t, uint8_t, uint8_t>, Bytes> ext_values;
  std::map<int, Bytes> ext_files;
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

// Replies of another command that a module sends in place of its session answers.
struct SessionFlood {
  uint8_t command = 0;  // 0: no flood
  std::chrono::milliseconds interval{100};
  std::chrono::milliseconds length{0};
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
  std::map<uint8_t, uint8_t> session_status{};  // session command -> the status byte it answers
  // Uploads: the time the module takes to write what it received before its final status, that
  // status, and whether it sends one at all.
  std::chrono::milliseconds write_time{0};
  uint8_t final_status = 1;
  bool no_final_status = false;
  // After a save and restart: silent this long (it restarts), then it answers where its first
  // interface's static address says.
  std::chrono::milliseconds restart_time{0};
  // Session commands take effect only at the save and restart: a session that ends without one
  // leaves the settings as they were before its first command.
  bool pending_sets = false;
  // With a command: each session request is taken no further and answered only by replies of that
  // command (status 1, no payload), one at once and one each interval until length has passed.
  SessionFlood session_flood{};
};

// A module as the simulator keeps it. Handlers may change its state.
struct Module {
  ModuleConfig config;
  Behaviour behaviour;
  int requests = 0;  // requests for it (key matched; excluded searches too) since SetBehaviour
  int locate = -1;   // last locate value (0 or 1 from the library), -1 before any
  std::vector<Bytes> session_requests{};  // every whole session request, in order
  std::chrono::steady_clock::time_point silent_until{};  // restarting after a save
  std::shared_ptr<const Settings> first_settings{};      // what a factory default restores
  int factory_defaults_done = 0;                         // restored at a save so far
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

class Intake;

// A TCP session on port 4900. `state` is the handler's own per-connection state.
struct Session {
  int module = -1;
  uint32_t peer = 0;  // network order
  uint16_t peer_port = 0;
  std::any state;
  bool close = false;  // set by a handler: close the connection after sending its reply
  // Set by a handler whose request is followed by bytes in a framing of their own (an upload's
  // data): they go to it instead of being read as requests, until it is done.
  std::shared_ptr<Intake> intake;
  // An answer that leaves once `held_until` has passed (a module writing what it received).
  Bytes held;
  std::chrono::steady_clock::time_point held_until{};
  // Behaviour::session_flood after the last request: `flood` leaves at flood_next, then each
  // flood_interval while before flood_until.
  Bytes flood;
  std::chrono::milliseconds flood_interval{};
  std::chrono::steady_clock::time_point flood_next{};
  std::chrono::steady_clock::time_point flood_until{};
  std::shared_ptr<const Settings> before_sets;  // Behaviour::pending_sets: not saved yet
};

class Intake {
 public:
  virtual ~Intake() = default;
  // Takes what it can of the bytes (under the simulator's lock) and tells how many; 0 waits for
  // more. Sets done when the upload is whole.
  virtual size_t Take(Session& session, Module& module, std::span<const uint8_t> data) = 0;
  bool done = false;
};
// A session command handler: one complete request (4-byte header and payload); returns the bytes
// to send back, or nothing.
//
// The built-in rows (modsim_session.cpp) answer a module's session as the module does: command 0
// gives a nonce, command 1 checks MD5(password, nonce) or, for AP IDs 0x80004000..0x800040FF, the
// password itself; every other command is refused (status 2) before a login, and applies its
// request to the module's Settings after one. Behaviour::silent keeps them quiet and
// Behaviour::session_status sets the status byte of a command's reply.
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

  // Sends a datagram from the module's address to:port, as a module's own report leaves.
  void SendDatagram(int index, uint32_t to, uint16_t port, Bytes datagram);
  // Sends the module's IP-location report to the host and port of the interface's setting (the
  // host as a dotted address); false when the interface has none.
  bool SendIPLocationReport(int index, uint16_t if_index);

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
  // A save and restart was taken (modsim_restart.cpp): a factory default asked for since the
  // last one restores the first settings, and a new static address moves the module.
  void AfterSave(int index);
  // A session's connection has closed: with Behaviour::pending_sets its unsaved changes go.
  void EndSession(const Session& session);
  // Feeds bytes to the session's intake; how many it took.
  size_t HandleIntake(Session& session, std::span<const uint8_t> data);

  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::vector<Module> modules_;
  std::unordered_map<uint32_t, int> by_address_;
  std::map<uint8_t, Row> query_table_;
  std::map<uint8_t, SessionHandler> session_table_;
  std::vector<Request> log_;
  int burst_ = 10;
  std::chrono::microseconds interval_{1000};

  std::vector<Outgoing> posted_;  // datagrams for the server thread to send
  bool stopping_ = false;

  kit::UniqueFd wake_;  // eventfd: stop, or posted datagrams
  std::string error_;
  std::thread thread_;
};

}  // namespace modsim
