// The TCP session channel to device port 4900: connect, one request and one reply per command.
#pragma once

#include <cstdint>
#include <functional>

#include "settings.h"

namespace cfglink {

inline constexpr uint16_t kSessionPort = 4900;
inline constexpr int kSessionHeaderSize = 4;

// Connects to ip:4900 within retries x timeout milliseconds. On 1 *socket is a connected blocking
// socket; every failure closes it. 1, kTimeout (also a refused connection), kSocketError, kAborted.
int ConnectSession(uint32_t ip, int* socket, const LibSettings& s);

// Sends the request (header and payload) and reads the reply of this command into reply, whole:
// the 4-byte header, then exactly its payload length. Returns the status mapping of the reply, or
// kTimeout, kSocketError (also a closed connection), kAborted, or kRefused for a reply longer than
// cap. *reply_len (optional) receives the reply's length.
int SessionTransact(int command, int socket, const void* request, int len, void* reply, int cap,
                    const LibSettings& s, int* reply_len = nullptr);

int CloseSession(int socket);

// Sends all len bytes; false on a failure or a closed connection.
bool SendAll(int socket, const void* data, int len);

// Reads from the session socket. Each wait lasts up to wait_ms (the reply time-out unless set
// otherwise); a wait that sees nothing is idle: it calls proc(progress_code, 0, 0) when
// report_idle, and one idle wait more than s.retries is a time-out. The idle count belongs to the
// reader, so one reader per exchange or transfer.
class SessionReader {
 public:
  SessionReader(int socket, const LibSettings& s, int progress_code, bool report_idle = true);

  void set_wait_ms(int ms) { wait_ms_ = ms < 0 ? 0 : ms; }
  void set_report_idle(bool on) { report_idle_ = on; }

  // One wait for the events: 1 ready, 0 idle, or kTimeout, kSocketError, kAborted.
  int Wait(short events);
  // One wait and, when readable, one receive of at most max bytes (*got 0 after an idle wait).
  // A closed connection is kSocketError.
  int ReadSome(uint8_t* buf, int max, int* got);
  // Exactly n bytes, in as many pieces as arrive.
  int Read(uint8_t* buf, int n);
  // Reads and drops n bytes.
  int Skip(int n);
  // One whole reply: the 4-byte header and the payload its length names. The first cap bytes land
  // in buf, the rest is dropped; *payload receives the length field.
  int ReadReply(uint8_t* buf, int cap, int* payload);
  // Whole replies (as ReadReply) until one that wanted(buf, payload) takes. The others are dropped
  // without counting as idle waits, but they do not buy the module more time: whatever arrives,
  // the call ends (retries + 1) x time-out after it started, as with a silent module.
  int AwaitReply(const std::function<bool(const uint8_t* buf, int payload)>& wanted, uint8_t* buf,
                 int cap, int* payload);

 private:
  int socket_;
  const LibSettings& s_;
  int progress_code_;
  bool report_idle_;
  int wait_ms_;
  int idle_ = 0;
  int64_t deadline_ms_ = -1;  // a clock time (NowMs) after which every wait is a time-out
};

// The result of a reply status byte for a command.
int MapSessionStatus(int command, uint8_t status);

}  // namespace cfglink
