// Uploads, downloads and banks as a module takes and serves them. Upload data arrives after its
// request in no framing of its own: an Intake takes it straight from the connection.
#include "modsim_transfer.h"

#include <algorithm>
#include <unistd.h>

#include "common/byteorder.h"
#include "modsim_ap_image.h"
#include "modsim_session.h"

namespace modsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kBankUpload = 20;
constexpr uint8_t kBankDownload = 21;
constexpr size_t kMaxReserve = 64u << 20;

// Takes `count` bytes, then calls finish with them.
class CountedIntake : public Intake {
 public:
  using Finish = std::function<void(Session&, Module&, Bytes&&)>;
  CountedIntake(uint32_t count, Finish finish) : left_(count), finish_(std::move(finish)) {
    bytes_.reserve(std::min<size_t>(count, kMaxReserve));
  }
  size_t Take(Session& session, Module& module, std::span<const uint8_t> data) override {
    const size_t n = std::min<size_t>(left_, data.size());
    bytes_.insert(bytes_.end(), data.begin(), data.begin() + long(n));
    left_ -= n;
    if (left_ == 0) {
      done = true;
      finish_(session, module, std::move(bytes_));
    }
    return n;
  }

 private:
  size_t left_;
  Finish finish_;
  Bytes bytes_;
};

// Starts taking count bytes; with none to come, finishes at once.
void Expect(Session& session, Module& module, uint32_t count, CountedIntake::Finish finish) {
  if (count == 0) {
    finish(session, module, {});
    return;
  }
  session.intake = std::make_shared<CountedIntake>(count, std::move(finish));
}

// A stream upload: the 8-byte header (command, 1, length 4, count big-endian), acknowledged for
// files; the data; then, after the module's write time, its final status.
SessionHandler StreamRow(uint8_t command, bool acknowledged) {
  return [command, acknowledged](Session& session, Module& module,
                                 std::span<const uint8_t> req) -> std::optional<Bytes> {
    if (module.behaviour.silent) return std::nullopt;
    if (req.size() != 8) return SessionReplyOf(command, kRefusedStatus);
    const bool refused = !LoggedIn(session);
    const uint8_t ack = refused ? kRefusedStatus : StatusFor(module, command, 1);
    if (acknowledged && ack != 0 && ack != 1) return SessionReplyOf(command, ack);
    // Without a login the data of an unacknowledged stream is taken and dropped, then refused.
    Expect(session, module, kit::GetU32BE(req.data() + 4),
           [command, refused](Session& s, Module& m, Bytes&& data) {
             if (refused) {
               s.held = SessionReplyOf(command, kRefusedStatus);
               return;
             }
             Settings& settings = m.config.settings;
             if (command == 11 || command == 30) settings.ap_config = data;
             // An AP that the module takes replaces the installed one.
             const uint8_t status = m.behaviour.final_status;
             if (command == 8 && (status == 0 || status == 1)) InstallApImage(settings, data);
             settings.uploads[command] = std::move(data);
             if (m.behaviour.no_final_status) return;
             s.held = SessionReplyOf(command, m.behaviour.final_status);
             s.held_until = Clock::now() + m.behaviour.write_time;
           });
    if (!acknowledged) return std::nullopt;
    return SessionReplyOf(command, ack);
  };
}

// A download: the 8-byte reply with the byte count, then the bytes.
SessionHandler DownloadRow(uint8_t command, Bytes Settings::*source) {
  return [command, source](Session& session, Module& module,
                           std::span<const uint8_t> req) -> std::optional<Bytes> {
    if (module.behaviour.silent) return std::nullopt;
    if (!LoggedIn(session) || req.size() != 4) return SessionReplyOf(command, kRefusedStatus);
    const uint8_t status = StatusFor(module, command, 1);
    const Bytes& data = module.config.settings.*source;
    uint8_t count[4];
    kit::PutU32BE(count, uint32_t(data.size()));
    Bytes reply = SessionReplyOf(command, status, count);
    if (status == 0 || status == 1) reply.insert(reply.end(), data.begin(), data.end());
    return reply;
  };
}

// A bank download: byte bank, 3 bytes, u32 offset (little-endian), u32 length (big-endian; 0 or
// past the end: the rest of the bank). The reply has status 0 and the size; the data follows.
std::optional<Bytes> AnswerBankDownload(Session& session, Module& module,
                                        std::span<const uint8_t> req) {
  if (module.behaviour.silent) return std::nullopt;
  if (!LoggedIn(session) || req.size() != 16) return SessionReplyOf(kBankDownload, kRefusedStatus);
  Settings& settings = module.config.settings;
  for (int i = 0; i < 3; ++i) settings.bank_words[size_t(i)] = kit::GetU32LE(req.data() + 4 + 4 * i);
  const Bytes& bank = settings.banks[req[4]];
  const size_t offset = std::min<size_t>(kit::GetU32LE(req.data() + 8), bank.size());
  size_t length = kit::GetU32BE(req.data() + 12);
  if (length == 0 || length > bank.size() - offset) length = bank.size() - offset;
  const uint8_t status = StatusFor(module, kBankDownload, 0);
  uint8_t head[8] = {};
  kit::PutU32BE(head, uint32_t(length));
  Bytes reply = SessionReplyOf(kBankDownload, status, head);
  if (status == 0) reply.insert(reply.end(), bank.begin() + long(offset), bank.begin() + long(offset + length));
  return reply;
}

// A bank upload: u32 length (big-endian), u32 bank (little-endian), then the data; stored whole.
std::optional<Bytes> AnswerBankUpload(Session& session, Module& module,
                                      std::span<const uint8_t> req) {
  if (module.behaviour.silent) return std::nullopt;
  if (!LoggedIn(session) || req.size() != 12) return SessionReplyOf(kBankUpload, kRefusedStatus);
  const int bank = int(kit::GetU32LE(req.data() + 8));
  Expect(session, module, kit::GetU32BE(req.data() + 4),
         [bank](Session& s, Module& m, Bytes&& data) {
           m.config.settings.banks[bank] = std::move(data);
           s.held = SessionReplyOf(kBankUpload, StatusFor(m, kBankUpload, 1));
           s.held_until = Clock::now();
         });
  return std::nullopt;
}

}  // namespace

bool LoggedIn(const Session& session) {
  const Login* login = std::any_cast<Login>(&session.state);
  return login != nullptr && login->done;
}

Bytes SessionReplyOf(uint8_t command, uint8_t status, std::span<const uint8_t> payload) {
  Bytes reply{command, status, 0, 0};
  kit::PutU16BE(reply.data() + 2, uint16_t(payload.size()));
  reply.insert(reply.end(), payload.begin(), payload.end());
  return reply;
}

uint8_t StatusFor(const Module& module, uint8_t command, uint8_t normal) {
  auto set = module.behaviour.session_status.find(command);
  return set == module.behaviour.session_status.end() ? normal : set->second;
}

std::map<uint8_t, SessionHandler> TransferRows() {
  std::map<uint8_t, SessionHandler> rows;
  for (uint8_t command : {5, 6, 8}) rows[command] = StreamRow(command, true);
  for (uint8_t command : {11, 30}) rows[command] = StreamRow(command, false);
  rows[12] = DownloadRow(12, &Settings::ap_config);
  rows[13] = DownloadRow(13, &Settings::log);
  rows[kBankUpload] = AnswerBankUpload;
  rows[kBankDownload] = AnswerBankDownload;
  rows[87] = AnswerExtCommand;
  return rows;
}

size_t Simulator::HandleIntake(Session& session, std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Intake> intake = session.intake;  // it may end itself
  size_t took = intake->Take(session, modules_[size_t(session.module)], data);
  if (intake->done) session.intake.reset();
  return took;
}

void Simulator::SendDatagram(int index, uint32_t to, uint16_t port, Bytes datagram) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(Outgoing{Clock::now(), std::move(datagram),
                               modules_.at(size_t(index)).config.address, to, port, 0});
  }
  uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) != sizeof one) return;
}

}  // namespace modsim
