// ASCII: the file's bytes as they are, both ways; a receive has no end but the user's Stop.
#include "xfer.h"

namespace serline::xfer {

int SendAscii(Channel& channel, const char* path, ProgressFn progress) {
  Link link(channel, progress);
  SendFile file;
  if (file.Open(path) != kOk) return kCantOpen;
  uint8_t buf[4096];
  int64_t sent = 0;
  link.Report(0, file.size, true);
  while (sent < file.size) {
    long got = file.Read(buf, sizeof buf);
    if (got <= 0) return kTransferError;
    if (int r = link.Send(buf, static_cast<size_t>(got)); r != kOk) return r;
    sent += got;
    if (!link.Report(sent, file.size)) return kUserAbort;
  }
  link.Report(sent, file.size, true);
  return kOk;
}

int ReceiveAscii(Channel& channel, const char* path, ProgressFn progress) {
  Link link(channel, progress);
  ReceiveFile out;
  if (!path || out.OpenPath(path) != kOk) return kCantOpen;
  link.Report(0, 0, true);
  int result;
  for (;;) {
    int c = link.GetByte(1000);
    if (c == Link::kNoByte) {
      if (!link.Report(out.size(), 0)) {
        result = kUserAbort;
        break;
      }
      continue;
    }
    if (c < 0) {
      result = c;
      break;
    }
    uint8_t byte = static_cast<uint8_t>(c);
    if (!out.Write(&byte, 1)) return kCantOpen;
    if (!link.Report(out.size(), 0)) {
      result = kUserAbort;
      break;
    }
  }
  // Whatever ended it, what arrived is kept: the text has no end of its own. A receive that
  // brought nothing leaves the file it would have replaced as it was.
  link.Report(out.size(), 0, true);
  if (out.size() == 0) return result;
  if (!out.Commit()) return kCantOpen;
  return result;
}

}  // namespace serline::xfer
