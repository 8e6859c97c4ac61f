/*
 * Simulates modules that answer datagrams and session requests, and lets a test steer and observe
 * them while its thread runs. HandleDatagram logs a datagram, checks its length and passes it to
 * Answer for the addressed module, or for each module on a broadcast; Answer checks the key,
 * applies the module's behaviour and appends timed replies to the caller's list. HandleSession
 * looks up a session request by its first byte. Modules, handler tables, log and pacing are shared
 * under mutex_, and handlers run with it held, so a handler must not call a method that takes it.
 */
#include "testing/modsim.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/byteorder.h"
#include "modsim_queries.h"
#include "modsim_session.h"
#include "modsim_transfer.h"
#include "testing/testnet.h"

namespace modsim {

Simulator::Simulator(int netns_fd) {
  // The tables are filled before the thread starts, so no lock is needed yet. The flag says
  // whether the request must carry the module's key. A later assignment to the same command
  // replaces an earlier one.
  query_table_[1] = {false, AnswerSearch};
  query_table_[2] = {true, AnswerLocate};
  for (const SettingsQueryRow& row : SettingsQueryRows())
    query_table_[row.command] = {true, row.answer};
  for (auto& [command, handler] : SessionRows()) session_table_[command] = std::move(handler);
  for (auto& [command, handler] : TransferRows()) session_table_[command] = std::move(handler);
  query_table_[87] = {true, AnswerExtQuery};
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) {
    error_ = std::string("eventfd: ") + std::strerror(errno);
    return;
  }
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  // The thread gets a pointer to the local promise, so the constructor has to wait in get() before
  // it returns. An empty text means started; with any other the thread is joined here, which
  // leaves the destructor nothing to stop.
  thread_ = std::thread(&Simulator::Serve, this, netns_fd, &started);
  error_ = result.get();
  if (!error_.empty()) thread_.join();
}

Simulator::~Simulator() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  uint64_t one = 1;
  // Without this wake-up the join below could wait forever, so a failed write aborts the program.
  if (::write(wake_.get(), &one, sizeof one) != sizeof one) std::abort();
  thread_.join();
}

int Simulator::AddModule(const ModuleConfig& config) {
  std::lock_guard lock(mutex_);
  modules_.push_back(Module{config, {}, 0, -1, {}});
  int index = int(modules_.size()) - 1;
  modules_.back().first_settings = std::make_shared<const Settings>(config.settings);
  // A second module with the same address takes over its unicast requests, while broadcasts still
  // reach both.
  by_address_[config.address] = index;
  return index;
}

int Simulator::ModuleCount() const {
  std::lock_guard lock(mutex_);
  return int(modules_.size());
}

Module Simulator::GetModule(int index) const {
  std::lock_guard lock(mutex_);
  return modules_.at(size_t(index));
}

void Simulator::UpdateModule(int index, const std::function<void(Module&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the lock; an index out of range throws from at().
  change(modules_.at(size_t(index)));
}

void Simulator::SetBehaviour(int index, const Behaviour& behaviour) {
  UpdateModule(index, [&](Module& m) {
    m.behaviour = behaviour;
    // Counting restarts so that ignore_first applies from now on: with 2, the next two requests
    // are dropped and the third is answered.
    m.requests = 0;
  });
}

int Simulator::LocateState(int index) const { return GetModule(index).locate; }

void Simulator::SetQueryHandler(uint8_t command, QueryHandler handler, bool keyed) {
  std::lock_guard lock(mutex_);
  query_table_[command] = {keyed, std::move(handler)};
}

void Simulator::SetSessionHandler(uint8_t command, SessionHandler handler) {
  std::lock_guard lock(mutex_);
  session_table_[command] = std::move(handler);
}

void Simulator::SetPacing(int burst, std::chrono::microseconds interval) {
  std::lock_guard lock(mutex_);
  burst_ = burst;
  interval_ = interval;
}

std::vector<Request> Simulator::Requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void Simulator::ClearRequests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool Simulator::WaitForRequests(size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Requests are logged before they are checked, so malformed and unanswered ones count too. False
  // means the deadline passed first.
  return logged_.wait_for(lock, deadline, [&] { return log_.size() >= n; });
}

int Simulator::ModuleAt(uint32_t address) const {
  auto it = by_address_.find(address);
  return it == by_address_.end() ? -1 : it->second;
}

void Simulator::HandleDatagram(std::span<const uint8_t> data, const Peer& peer,
                               uint32_t destination, std::vector<Outgoing>& out) {
  std::lock_guard lock(mutex_);
  const int index = ModuleAt(destination);
  log_.push_back(Request{index, Bytes(data.begin(), data.end()), peer.address, peer.port,
                         destination});
  logged_.notify_all();

  // The size test comes first because it guards the read of bytes 2 and 3, the big-endian length
  // that must equal the datagram's size.
  if (data.size() < size_t(kSearchRequestHeader) || kit::GetU16BE(data.data() + 2) != data.size())
    return;
  auto row = query_table_.find(data[0]);
  const Row* found = row == query_table_.end() ? nullptr : &row->second;
  // A command without a row counts as keyed, so the full header is required before Answer compares
  // the key at byte 8.
  if ((!found || found->keyed) && data.size() < size_t(kQueryHeaderSize)) return;
  if (destination == testnet::kBroadcast) {
    for (Module& m : modules_) Answer(m, found, data, peer, out);
  } else if (index >= 0) {
    Answer(modules_[size_t(index)], found, data, peer, out);
  }
}

void Simulator::Answer(Module& module, const Row* row, std::span<const uint8_t> data,
                       const Peer& peer, std::vector<Outgoing>& out) {
  if (!row || row->keyed) {
    Key key = KeyOf(module.config);
    if (!std::equal(key.begin(), key.end(), data.begin() + 8)) return;
  }
  const Behaviour& b = module.behaviour;
  // Requests that are then ignored count as well, which is what lets ignore_first run out. A wrong
  // key returns before this and does not count.
  ++module.requests;
  if (b.silent || module.requests <= b.ignore_first) return;
  if (std::chrono::steady_clock::now() < module.silent_until) return;

  std::optional<Bytes> reply;
  if (row) {
    reply = row->handler(module, data);
  } else if (auto p = module.config.settings.payloads.find(data[0]);
             p != module.config.settings.payloads.end()) {
    reply = MakeReply(module.config, data, p->second);
  }
  if (!reply || reply->empty()) return;
  if (b.status != 0 && reply->size() > 1) (*reply)[1] = b.status;

  // The reply is only queued with the time it is due, so a delay does not hold up the lock.
  Outgoing real{std::chrono::steady_clock::now() + b.delay, std::move(*reply),
                module.config.address, peer.address, peer.port, 0};
  if (b.broadcast_reply) {
    real.to = testnet::kBroadcast;
    real.ifindex = peer.ifindex;
  }
  // The foreign reply is a changed copy of the real one and goes into the list ahead of it, so the
  // receiver has to skip it to find its answer.
  if (b.foreign != Foreign::kNone) {
    Outgoing foreign = real;
    Bytes& f = foreign.bytes;
    switch (b.foreign) {
      case Foreign::kOtherCommand:
        // The next command with the reply bit set: 0x02 gives 0x83, and 0x7F wraps to 0x80.
        f[0] = uint8_t(((data[0] + 1) & 0x7F) | 0x80);
        break;
      case Foreign::kOtherSequence:
        if (f.size() >= 8) kit::PutU32LE(f.data() + 4, kit::GetU32LE(f.data() + 4) + 1);
        break;
      case Foreign::kShort:
        // Cuts four bytes but leaves at least one: 10 bytes become 6, and 3 become 1.
        f.resize(std::max<size_t>(1, f.size() - std::min<size_t>(f.size(), 4)));
        break;
      case Foreign::kOtherSource:
        foreign.from = b.foreign_source != 0 ? b.foreign_source : testnet::kSimAddress;
        break;
      case Foreign::kNone:
        break;
    }
    out.push_back(std::move(foreign));
  }
  // A repeat of 3 queues two copies and then the original; 0 queues no real reply, only the
  // foreign one if there is any.
  for (int i = 1; i < b.repeat; ++i) out.push_back(real);
  if (b.repeat > 0) out.push_back(std::move(real));
}

std::optional<Bytes> Simulator::HandleSession(Session& session, std::span<const uint8_t> request) {
  std::lock_guard lock(mutex_);
  if (session.module < 0) return std::nullopt;
  Module& module = modules_[size_t(session.module)];
  module.session_requests.emplace_back(request.begin(), request.end());
  // A flood replaces the normal handling: the request is recorded, the flood's reply and times are
  // set in the session, and no handler runs.
  if (const SessionFlood& flood = module.behaviour.session_flood; flood.command != 0) {
    const auto now = std::chrono::steady_clock::now();
    session.flood = SessionReplyOf(flood.command, 1);
    session.flood_interval = std::max(flood.interval, std::chrono::milliseconds(1));
    session.flood_next = now;
    session.flood_until = now + flood.length;
    return std::nullopt;
  }
  auto row = session_table_.find(request[0]);
  if (row == session_table_.end()) return std::nullopt;
  const int saves = module.config.settings.saves;
  // The snapshot has to be taken before the handler changes anything. Only the first one since the
  // last save is kept, so it holds the settings as they were before all unsaved changes.
  if (module.behaviour.pending_sets && request[0] > 1 && !session.before_sets)
    session.before_sets = std::make_shared<const Settings>(module.config.settings);
  std::optional<Bytes> reply = row->second(session, module, request);
  // A changed save counter is how a handler shows that it saved; the pending snapshot is then
  // obsolete.
  if (module.config.settings.saves != saves) {
    session.before_sets.reset();
    AfterSave(session.module);
  }
  return reply;
}

}  // namespace modsim
