// The extended command family (87) as a module answers it, and the module's IP-location report.
#include <arpa/inet.h>

#include <algorithm>

#include "common/byteorder.h"
#include "modsim_session.h"
#include "modsim_transfer.h"

namespace modsim {
namespace {

constexpr uint8_t kExtCommand = 87;
constexpr size_t kExtHeaderSize = 16;
constexpr size_t kExtQueryHead = 28;
// The sub-codes are written as SubCodeAt returns them, not in the byte order of the wire.
constexpr uint32_t kStrengthLed = 0xFF000001u;
constexpr uint32_t kRfc2217 = 0x01140101u;
constexpr uint32_t kNetSelect = 0x01000002u;
constexpr uint32_t kWlanNetworkType = 0x02000002u;
constexpr uint32_t kWlanProfile = 0x02010002u;
constexpr uint32_t kWpaParameter = 0x02020002u;
constexpr uint32_t kWlanStrength = 0x02000202u;
constexpr uint32_t kWlanSpeed = 0x02010202u;
constexpr uint32_t kAsyncIoctl = 0x02000101u;
constexpr uint32_t kFileUpload = 0x80010001u;
constexpr uint32_t kFileDownload = 0x80020001u;
constexpr uint8_t kRecordData = 1;
constexpr size_t kRecordHeader = 8;

using Clock = std::chrono::steady_clock;
using ExtKey = std::tuple<uint32_t, uint8_t, uint8_t>;

// Two big-endian halves, the low half first.
uint32_t SubCodeAt(const uint8_t* at) {
  // The bytes 01 01 01 14 give 0x0101 and 0x0114, and so 0x01140101.
  return uint32_t(kit::GetU16BE(at)) | uint32_t(kit::GetU16BE(at + 2)) << 16;
}

// Builds a 12-byte reply: the status is in byte 1, and the last four bytes repeat the request's
// sub-code. The request must have at least 12 bytes, which AnswerExtCommand checks first.
Bytes ExtReply(std::span<const uint8_t> request, uint8_t status) {
  Bytes reply{kExtCommand, status, 0, 8, 0, 0, 0, 0};
  reply.insert(reply.end(), request.begin() + 8, request.begin() + 12);
  return reply;
}

// Never 0: a length of 5 gets 3 bytes, and a length of 8 gets 4.
size_t Padding(size_t length) { return 4 - length % 4; }

// Records of the file upload: a data record (kind 1) and the end record (kind 0), each an 8-byte
// header with the length big-endian, the data and 1 to 4 padding bytes. The end record stores
// the file of the type, or removes it when no data record came.
class FileIntake : public Intake {
 public:
  FileIntake(Bytes reply, int type) : reply_(std::move(reply)), type_(type) {}

  // Returns the number of bytes used up, one record per call. 0 means that the record is still
  // incomplete, and nothing has changed then.
  size_t Take(Session& session, Module& module, std::span<const uint8_t> data) override {
    if (data.size() < kRecordHeader) return 0;
    const uint8_t kind = data[0];
    const size_t length = kit::GetU32BE(data.data() + 4);
    // With 5 bytes of data a record takes 8 + 5 + 3 = 16 bytes.
    const size_t whole = kRecordHeader + length + Padding(length);
    if (data.size() < whole) return 0;
    if (kind == kRecordData) {
      // Each data record replaces the one before it; nothing is stored in the module until the end
      // record.
      file_.assign(data.begin() + kRecordHeader, data.begin() + long(kRecordHeader + length));
      have_file_ = true;
      return whole;
    }
    auto& files = module.config.settings.ext_files;
    if (have_file_) {
      files[type_] = std::move(file_);
    } else {
      files.erase(type_);
    }
    // The reply prepared when the upload began is released only now, due at once, so the PC hears
    // of success after the file is in place.
    session.held = std::move(reply_);
    session.held_until = Clock::now();
    done = true;
    return whole;
  }

 private:
  Bytes reply_;
  int type_;
  Bytes file_;
  // Tells an empty file from none: a data record of length 0 stores an empty file, while no data
  // record removes the stored one.
  bool have_file_ = false;
};

// Writes the layout that FileIntake reads. A record without data is 12 bytes: the header and 4
// bytes of padding.
void PutRecord(Bytes& out, uint8_t kind, std::span<const uint8_t> data) {
  uint8_t header[kRecordHeader] = {kind};
  kit::PutU32BE(header + 4, uint32_t(data.size()));
  out.insert(out.end(), header, header + kRecordHeader);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), Padding(data.size()), 0);
}

// What a setting stores: its key and its value as it travels.
std::optional<std::pair<ExtKey, Bytes>> SettingOf(uint32_t sub_code, uint8_t arg, uint8_t arg2,
                                                  std::span<const uint8_t> payload) {
  // Takes at most n bytes; a shorter payload is stored short, and AnswerExtQuery fills it up with
  // zeros.
  auto value = [&](size_t n) { return Bytes(payload.begin(), payload.begin() + long(std::min(n, payload.size()))); };
  switch (sub_code) {
    case kStrengthLed:
    case kNetSelect:
    // These settings exist once per module, so the key has no index and the argument itself is the
    // value. The others use the arguments as index and take the value from the payload.
    case kWlanNetworkType: return std::pair{ExtKey{sub_code, 0, 0}, Bytes{arg}};
    case kRfc2217: return std::pair{ExtKey{sub_code, arg, 0}, value(2)};
    case kAsyncIoctl: return std::pair{ExtKey{sub_code, arg, 0}, value(8)};
    case kWlanProfile: return std::pair{ExtKey{sub_code, arg, arg2}, value(68)};
    case kWpaParameter: return std::pair{ExtKey{sub_code, arg, arg2}, value(252)};
    default: return std::nullopt;
  }
}

}  // namespace

// Checks come in order: silence and length, login, then the status set for the module. Only status
// 1 lets the command change or read anything.
std::optional<Bytes> AnswerExtCommand(Session& session, Module& module,
                                      std::span<const uint8_t> req) {
  if (module.behaviour.silent || req.size() < kExtHeaderSize) return std::nullopt;
  const uint32_t sub_code = SubCodeAt(req.data() + 8);
  const uint8_t arg = req[12];
  if (!LoggedIn(session)) return ExtReply(req, kRefusedStatus);
  Bytes reply = ExtReply(req, StatusFor(module, kExtCommand, 1));
  if (reply[1] != 1) return reply;
  Settings& settings = module.config.settings;
  if (sub_code == kFileUpload) {
    session.intake = std::make_shared<FileIntake>(std::move(reply), arg);
    // No reply yet: the intake holds it until the end record arrives.
    return std::nullopt;
  }
  if (sub_code == kFileDownload) {
    auto file = settings.ext_files.find(arg);
    // A file that does not exist is reported by the end record alone, still with the success
    // status.
    if (file != settings.ext_files.end()) PutRecord(reply, kRecordData, file->second);
    PutRecord(reply, 0, {});
    return reply;
  }
  auto setting = SettingOf(sub_code, arg, req[13], req.subspan(kExtHeaderSize));
  if (!setting) return ExtReply(req, kRefusedStatus);
  settings.ext_values[setting->first] = std::move(setting->second);
  return reply;
}

// The reply repeats the request's bytes 20..27 (1, 3 zero bytes, the sub-code); the answer
// follows at 28.
std::optional<Bytes> AnswerExtQuery(Module& module, std::span<const uint8_t> req) {
  // Guards the read of the sub-code in bytes 24 to 27. The two arguments after it are optional and
  // count as 0.
  if (req.size() < kExtQueryHead) return std::nullopt;
  const uint32_t sub_code = SubCodeAt(req.data() + 24);
  const uint8_t a = req.size() > kExtQueryHead ? req[kExtQueryHead] : 0;
  const uint8_t b = req.size() > kExtQueryHead + 1 ? req[kExtQueryHead + 1] : 0;
  const auto& values = module.config.settings.ext_values;
  // Gives exactly width bytes: a missing or short value is filled with zeros and a longer one is
  // cut.
  auto stored = [&](ExtKey key, size_t width) {
    auto it = values.find(key);
    Bytes out = it == values.end() ? Bytes{} : it->second;
    out.resize(width);
    return out;
  };
  Bytes answer;
  switch (sub_code) {
    case kStrengthLed:
    case kNetSelect:
    case kWlanNetworkType:
    // SettingOf has no case for this code or the next, so a session command cannot set them; the
    // answer is what ext_values holds, or four zeros.
    case kWlanStrength:
    case kWlanSpeed: answer = stored({sub_code, 0, 0}, 4); break;
    case kRfc2217:
      // The index comes back in a 4-byte field ahead of the two stored bytes, six bytes in all.
      answer = {a, 0, 0, 0};
      for (uint8_t byte : stored({sub_code, a, 0}, 2)) answer.push_back(byte);
      break;
    case kWlanProfile: answer = stored({sub_code, a, b}, 68); break;
    case kWpaParameter: answer = stored({sub_code, a, b}, 252); break;
    default: return std::nullopt;
  }
  Bytes payload(req.begin() + kQueryHeaderSize, req.begin() + kExtQueryHead);
  payload.insert(payload.end(), answer.begin(), answer.end());
  return MakeReply(module.config, req, payload);
}

// "VRAX", then typed records: 1 name, 2 model code, 3 MAC, 4 address, 5 netmask, 6 the report
// port, 9 AP ID (multi-byte values as the module keeps them in memory: little-endian, addresses
// in network order).
bool Simulator::SendIPLocationReport(int index, uint16_t if_index) {
  Bytes report{'V', 'R', 'A', 'X'};
  in_addr to{};
  uint16_t port;
  {
    std::lock_guard lock(mutex_);
    const Module& m = modules_.at(size_t(index));
    auto it = m.config.settings.interfaces.find(if_index);
    // The host must be a dotted IPv4 address; inet_pton resolves no names and rejects an empty
    // text.
    if (it == m.config.settings.interfaces.end() ||
        ::inet_pton(AF_INET, it->second.location_host.c_str(), &to) != 1)
      return false;
    const Interface& i = it->second;
    port = i.location_port;
    // A record is the type, a one-byte length and the value: the name "AB" becomes 01 02 41 42.
    // The value is copied at once, so word can be reused for the next record.
    auto record = [&](uint8_t type, std::span<const uint8_t> value) {
      report.push_back(type);
      report.push_back(uint8_t(value.size()));
      report.insert(report.end(), value.begin(), value.end());
    };
    uint8_t word[4];
    const std::string& name = m.config.settings.name;
    record(1, {reinterpret_cast<const uint8_t*>(name.data()), std::min<size_t>(name.size(), 40)});
    kit::PutU16LE(word, m.config.model_code);
    record(2, {word, 2});
    record(3, m.config.mac);
    kit::PutIPv4(word, m.config.address);
    record(4, {word, 4});
    kit::PutIPv4(word, i.netmask);
    record(5, {word, 4});
    // Low byte first: port 5000, 0x1388, travels as 88 13.
    kit::PutU16LE(word, port);
    record(6, {word, 2});
    kit::PutU32LE(word, m.config.ap_id);
    record(9, {word, 4});
  }
  // Sent after the lock is released, using only the copies of address and port made under it.
  SendDatagram(index, to.s_addr, port, std::move(report));
  return true;
}

}  // namespace modsim
