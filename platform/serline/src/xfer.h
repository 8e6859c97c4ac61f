// The transfer protocols over a byte channel; the port calls wrap these.
#pragma once

#include "xfer_channel.h"
#include "xfer_link.h"

namespace serline::xfer {

enum class XmodemKind { kCheckSum, kCrc, k1KCrc };

int SendAscii(Channel& channel, const char* path, ProgressFn progress);
// Keeps what arrived until Stop, a silent peer or a lost device; when nothing arrived, the file
// at `path` stays as it was.
int ReceiveAscii(Channel& channel, const char* path, ProgressFn progress);
int SendXmodem(Channel& channel, const char* path, XmodemKind kind, ProgressFn progress);
int ReceiveXmodem(Channel& channel, const char* path, bool crc, ProgressFn progress);
int SendYmodem(Channel& channel, const char* path, ProgressFn progress);
// Batch receives into `folder`; each file's name is written to `name` (256 bytes or more).
int ReceiveYmodem(Channel& channel, const char* folder, char* name, ProgressFn progress);
int SendZmodem(Channel& channel, const char* path, ProgressFn progress);
int ReceiveZmodem(Channel& channel, const char* folder, char* name, ProgressFn progress);
int SendKermit(Channel& channel, const char* path, ProgressFn progress);
int ReceiveKermit(Channel& channel, const char* folder, char* name, ProgressFn progress);

// The file to send: its descriptor, size, modification time and name without folder.
struct SendFile {
  kit::UniqueFd fd;
  int64_t size = 0;
  int64_t mtime = 0;
  std::string name;
  int Open(const char* path);
  // Reads up to `len` bytes (less only at the end); -1 on a read error.
  long Read(uint8_t* buf, size_t len);
  bool Seek(int64_t offset);
};

}  // namespace serline::xfer
