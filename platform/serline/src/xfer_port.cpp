// The transfer calls of the port library: each runs one protocol on the port's blocking I/O.
#include <algorithm>
#include <chrono>
#include <exception>

#include "port_io.h"
#include "serline/serline.h"
#include "xfer.h"

namespace serline::xfer {
namespace {

// The port as a transfer's channel; the abort mark is taken when the transfer starts, so that an
// abort from then on ends it.
class PortChannel : public Channel {
  using Clock = std::chrono::steady_clock;
  static constexpr int64_t kMaxQueued = 8192;

 public:
  explicit PortChannel(int port)
      : port_(port), mark_(io::AbortMark(port)), char_time_(io::CharMicros(port)) {}

  int Read(uint8_t* buf, size_t max, int timeout_ms) override {
    io::IoResult r = io::ReadWait(port_, buf, max, timeout_ms, WaitMark());
    switch (r.status) {
      case io::IoStatus::kDone: return static_cast<int>(r.count);
      case io::IoStatus::kTimedOut: return kTimedOut;
      case io::IoStatus::kAborted: return kAborted;
      default: return kLost;
    }
  }
  int Write(const uint8_t* buf, size_t len, int timeout_ms) override {
    const Clock::time_point start = Clock::now();
    io::IoResult r = io::WriteWait(port_, buf, len, timeout_ms, WaitMark());
    // The line takes the bytes one character time each, after what it still had; no more than
    // a serial device's queue holds is ever waiting (a device that takes more at once is faster
    // than its set speed: a pty, a USB modem).
    const Clock::time_point from = std::max(line_.clear, start);
    const Clock::time_point clear = std::min(from + TimeOnLine(static_cast<int64_t>(r.count)),
                                             Clock::now() + TimeOnLine(kMaxQueued));
    if (clear > from) {
      line_.busy += std::chrono::duration_cast<std::chrono::microseconds>(clear - from);
      line_.clear = clear;
    }
    cut_ = r.count > 0 && r.count < len;
    switch (r.status) {
      case io::IoStatus::kDone: return static_cast<int>(len);
      case io::IoStatus::kTimedOut: return kTimedOut;
      case io::IoStatus::kAborted: return kAborted;
      default: return kLost;
    }
  }
  bool Aborted() const override { return io::Aborted(port_, mark_); }
  void IgnoreAborts() override { ignore_aborts_ = true; }
  void Unread(const uint8_t* bytes, size_t len) override { io::HandBack(port_, bytes, len); }
  LineTime Line() const override { return line_; }
  std::chrono::microseconds CharTime() const override { return char_time_; }
  // An answer ends the estimate: the next write starts from the line as it really is, not behind
  // an estimate that ran ahead (a device that takes bytes faster than its set speed).
  void Crossed(Clock::time_point at) override { ClearBy(at); }
  bool DropUnsent() override {
    const bool dropped = io::DropUnsent(port_);
    // A device that tells of nothing queued (a pty cannot tell) may still carry it all.
    if (dropped) ClearBy(Clock::now());
    return dropped || cut_;
  }

 private:
  // What was written has all crossed by `at`.
  void ClearBy(Clock::time_point at) {
    if (line_.clear <= at) return;
    line_.busy -= std::chrono::duration_cast<std::chrono::microseconds>(line_.clear - at);
    line_.clear = at;
  }

  uint64_t WaitMark() const { return ignore_aborts_ ? io::kIgnoreAborts : mark_; }

  int port_;
  uint64_t mark_;
  bool ignore_aborts_ = false;
  const std::chrono::microseconds char_time_;
  LineTime line_;
  bool cut_ = false;  // the last write ended before all its bytes went out
};

// XModem and YModem send every byte value bare: with XON/XOFF on, a 0x13 in the data would stop
// our own output and the tty would take 0x11 and 0x13 out of what arrives. They run with it off;
// it comes back when the transfer ends.
class SoftwareFlowOff {
 public:
  explicit SoftwareFlowOff(int port) : port_(port), was_(io::SetSoftwareFlow(port, 0)) {}
  ~SoftwareFlowOff() {
    if (was_ != 0) io::SetSoftwareFlow(port_, was_);
  }
  SoftwareFlowOff(const SoftwareFlowOff&) = delete;
  SoftwareFlowOff& operator=(const SoftwareFlowOff&) = delete;

 private:
  int port_;
  tcflag_t was_;
};

bool PortOpen(int port) {
  int ignored = 0;
  return serline_get_write_timeout(port, &ignored) == SERLINE_OK;
}

// Runs a transfer on the port. Nothing thrown inside may leave the call: it runs on the caller's
// worker thread, where an exception would end the whole program.
template <typename Run>
int32_t WithPort(int port, Run run) noexcept {
  try {
    if (!PortOpen(port)) return SERLINE_XFER_NOT_OPEN;
    PortChannel channel(port);
    return run(channel);
  } catch (...) {
    return SERLINE_XFER_ERROR;
  }
}

template <typename Run>
int32_t WithPortWithoutXonXoff(int port, Run run) noexcept {
  return WithPort(port, [&](Channel& c) {
    SoftwareFlowOff off(port);
    return run(c);
  });
}

char* FirstName(char** names, int count) { return names && count > 0 ? names[0] : nullptr; }

}  // namespace
}  // namespace serline::xfer

using namespace serline::xfer;

extern "C" {

int32_t serline_send_file_ascii(int port, const char* path, SerlineProgress progress, int) {
  return WithPort(port, [&](Channel& c) { return SendAscii(c, path, progress); });
}
int32_t serline_send_file_xmodem_checksum(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) {
    return SendXmodem(c, path, XmodemKind::kCheckSum, progress);
  });
}
int32_t serline_send_file_xmodem_crc(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) {
    return SendXmodem(c, path, XmodemKind::kCrc, progress);
  });
}
int32_t serline_send_file_xmodem_1kcrc(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) {
    return SendXmodem(c, path, XmodemKind::k1KCrc, progress);
  });
}
int32_t serline_send_file_ymodem(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) { return SendYmodem(c, path, progress); });
}
int32_t serline_send_file_zmodem(int port, const char* path, SerlineProgress progress, int) {
  return WithPort(port, [&](Channel& c) { return SendZmodem(c, path, progress); });
}
int32_t serline_send_file_kermit(int port, const char* path, SerlineProgress progress, int) {
  return WithPort(port, [&](Channel& c) { return SendKermit(c, path, progress); });
}

int32_t serline_receive_file_ascii(int port, const char* path, SerlineProgress progress, int, int) {
  return WithPort(port, [&](Channel& c) { return ReceiveAscii(c, path, progress); });
}
int32_t serline_receive_file_xmodem_checksum(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) { return ReceiveXmodem(c, path, false, progress); });
}
int32_t serline_receive_file_xmodem_crc(int port, const char* path, SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) { return ReceiveXmodem(c, path, true, progress); });
}
int32_t serline_receive_file_ymodem(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int) {
  return WithPortWithoutXonXoff(port, [&](Channel& c) {
    return ReceiveYmodem(c, folder, FirstName(names, count), progress);
  });
}
int32_t serline_receive_file_zmodem(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int) {
  return WithPort(port, [&](Channel& c) { return ReceiveZmodem(c, folder, FirstName(names, count), progress); });
}
int32_t serline_receive_file_zmodem_auto(int port, const char* folder, char** names, int count,
                                         SerlineProgress progress, int) {
  // The sender repeats its opening header until it hears from us: the same receive.
  return WithPort(port, [&](Channel& c) { return ReceiveZmodem(c, folder, FirstName(names, count), progress); });
}
int32_t serline_receive_file_kermit(int port, const char* folder, char** names, int count,
                                    SerlineProgress progress, int) {
  return WithPort(port, [&](Channel& c) { return ReceiveKermit(c, folder, FirstName(names, count), progress); });
}

void serline_set_transfer_timeouts(int retry_ms, int silence_ms) {
  SetTimeouts({retry_ms > 0 ? retry_ms : Timeouts{}.retry_ms, silence_ms > 0 ? silence_ms : Timeouts{}.silence_ms});
}

}  // extern "C"
