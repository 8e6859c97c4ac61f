// The upload and download engine on the login session: streams of a file or a buffer to the
// module, downloads into a buffer, and the firmware file's section table.
#pragma once

#include <cstdint>

#include "settings.h"

namespace cfglink {

// Session commands of the streams.
inline constexpr int kUploadKernel = 5;
inline constexpr int kUploadFile = 6;
inline constexpr int kUploadAP = 8;
inline constexpr int kUploadAPConfig = 11;
inline constexpr int kUploadAPConfigNoErase = 30;
inline constexpr int kDownloadAPConfig = 12;
inline constexpr int kDownloadLog = 13;

// Progress phases of a transfer.
inline constexpr int kPhaseData = 20;
inline constexpr int kPhaseWrite = 40;

// Files travel in pieces of this size.
inline constexpr int kStreamPiece = 256;

// A file opened read-only; closed when it goes out of scope.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const char* path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file's length now; -1 when it cannot be told.
  int64_t Length() const;
  // Reads exactly n bytes at offset; false for a failing or short read.
  bool ReadAt(int64_t offset, void* buf, int n) const;

 private:
  int fd_;
};

// Sends count bytes of the file from offset (commands 5, 6, 8): the stream header, acknowledged
// by the module, the data, then the module's final status after its write. Percent in steps of
// 10; the write phase lasts at most write_timeout + 2 s.
int StreamFileToDevice(int command, int socket, const ReadOnlyFile& file, int64_t offset,
                       uint32_t count, const LibSettings& s);
// Sends count bytes from memory (commands 11, 30): the header is not acknowledged; exact percent;
// the write phase lasts at most write_timeout.
int StreamBufferToDevice(int command, int socket, const void* data, uint32_t count,
                         const LibSettings& s);
// Downloads (commands 12, 13): the first size bytes land in buf, the rest is read and dropped.
// *total receives the module's byte count as soon as the download reply has come.
int ReceiveFromDevice(int command, int socket, void* buf, uint32_t size, uint32_t* total,
                      const LibSettings& s);

// A firmware file: a 96-byte header, "*FRM", and two section entries at 64 and 80.
struct FirmwareSection {
  int command = 0;  // the session command that streams it; 0 for an unknown type
  uint32_t offset = 0;
  uint32_t length = 0;
};
struct FirmwareLayout {
  FirmwareSection sections[2];
};
inline constexpr int kFirmwareHeaderSize = 96;
// 1, or kFirmwareInvalid for a file shorter than its header, without the magic, or whose
// sections run past its end. Section types are judged when each section is sent.
int ReadFirmwareLayout(const ReadOnlyFile& file, FirmwareLayout* layout);
// The share of the write time-out that a section gets: its part of both sections' length, so the
// whole upgrade is granted write_timeout in all (0 when both sections are empty).
int32_t SectionWriteTimeout(const FirmwareLayout& layout, int section, int32_t write_timeout);
// The session command of a section type: 1 kernel, 2 file, 3 AP image; 0 for any other.
int SectionCommand(int type);

}  // namespace cfglink
