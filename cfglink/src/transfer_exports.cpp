// Exports of the uploads and downloads: whole files, firmware files, the AP configuration and the
// log. Each runs on the handle's login session with the module made reachable around it.
#include <algorithm>
#include <cstring>

#include "cfglink.h"
#include "codes.h"
#include "dispatch.h"
#include "session_frame.h"
#include "slots.h"
#include "transfer.h"

using namespace cfglink;

namespace {

constexpr int kFsTextSize = 44;

int UploadWholeFile(DeviceHandle h, const char* path, int command) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, path != nullptr, &result);
  if (slot == nullptr) return result;
  ReadOnlyFile file(path);
  if (!file.ok()) return DSC_ERR_FILE;
  const int64_t length = file.Length();
  if (length < 0) return DSC_ERR_FILE;
  if (length > int64_t{UINT32_MAX}) return DSC_ERR_ARGUMENT;  // the byte count is a u32
  Reachability reach = ReachabilityFor(*slot->record);
  return MapResult(StreamFileToDevice(command, slot->session_socket, file, 0,
                                      static_cast<uint32_t>(length), slot->settings));
}

// The module's file-system text (fs->header) must equal the text that opens section 0: its first
// 44 bytes up to a zero byte. An empty text always matches.
int CheckFileSystem(const ReadOnlyFile& file, const FirmwareSection& section, const FsInfo& fs) {
  char text[kFsTextSize] = {};
  const int n = static_cast<int>(std::min<uint32_t>(kFsTextSize, section.length));
  if (!file.ReadAt(section.offset, text, n)) return kFileError;
  const size_t len = ::strnlen(text, static_cast<size_t>(n));
  return std::memcmp(fs.header, text, len) == 0 ? kSuccess : kFirmwareInvalid;
}

// The two sections in turn, each with its share of the write time-out by length; the handle's
// own setting is never changed. Section 1 is not sent after a failure of section 0.
int UpgradeFirmware(DeviceHandle h, const char* path, const FsInfo* fs) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, path != nullptr, &result);
  if (slot == nullptr) return result;
  ReadOnlyFile file(path);
  if (!file.ok()) return DSC_ERR_FILE;
  FirmwareLayout layout;
  int r = ReadFirmwareLayout(file, &layout);
  if (r == kSuccess && fs != nullptr && reinterpret_cast<const uint8_t*>(fs)[0] != 0)
    r = CheckFileSystem(file, layout.sections[0], *fs);
  if (r != kSuccess) return MapResult(r);

  for (int i = 0; i < 2; ++i) {
    const FirmwareSection& section = layout.sections[i];
    Reachability reach = ReachabilityFor(*slot->record);
    if (section.command == 0) return DSC_ERR_FIRMWARE;
    LibSettings share = slot->settings;
    share.write_timeout = SectionWriteTimeout(layout, i, slot->settings.write_timeout);
    r = StreamFileToDevice(section.command, slot->session_socket, file, section.offset,
                           section.length, share);
    if (r != kSuccess) break;
  }
  return MapResult(r);
}

int UploadBuffer(DeviceHandle h, const void* data, int len, int command) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, data != nullptr, &result);
  if (slot == nullptr) return result;
  if (len <= 0) return DSC_ERR_ARGUMENT;
  Reachability reach = ReachabilityFor(*slot->record);
  return MapResult(StreamBufferToDevice(command, slot->session_socket, data,
                                        static_cast<uint32_t>(len), slot->settings));
}

int Download(DeviceHandle h, void* buf, int size, unsigned* total, int command) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, buf != nullptr, &result);
  if (slot == nullptr) return result;
  if (size <= 0) return DSC_ERR_ARGUMENT;
  Reachability reach = ReachabilityFor(*slot->record);
  uint32_t count = 0;
  return MapResult(ReceiveFromDevice(command, slot->session_socket, buf,
                                     static_cast<uint32_t>(size), total ? total : &count,
                                     slot->settings));
}

}  // namespace

extern "C" {

int dsc_Upgrade(DeviceHandle h, const char* path) { return UploadWholeFile(h, path, kUploadKernel); }

int dsc_UpgradeKernel(DeviceHandle h, const char* path) {
  return UploadWholeFile(h, path, kUploadKernel);
}

int dsc_UpgradeAP(DeviceHandle h, const char* path) { return UploadWholeFile(h, path, kUploadAP); }

int dsc_UpgradeFile(DeviceHandle h, const char* path) {
  return UploadWholeFile(h, path, kUploadFile);
}

int dsc_UpgradeAPKernel(DeviceHandle h, const char* path) {
  return UpgradeFirmware(h, path, nullptr);
}

int dsc_Upgrade_WebKernel(DeviceHandle h, const char* path, const FsInfo* fs) {
  return UpgradeFirmware(h, path, fs);
}

int dsc_UpgradeAPConfig(DeviceHandle h, const void* data, int len) {
  return UploadBuffer(h, data, len, kUploadAPConfig);
}

int dsc_UpgradeAPConfig_NoErase(DeviceHandle h, const void* data, int len) {
  return UploadBuffer(h, data, len, kUploadAPConfigNoErase);
}

int dsc_RecvAPConfig(DeviceHandle h, void* buf, int size) {
  return Download(h, buf, size, nullptr, kDownloadAPConfig);
}

int dsc_RecvLog(DeviceHandle h, void* buf, int size, unsigned* total) {
  if (total == nullptr) return DSC_ERR_ARGUMENT;
  return Download(h, buf, size, total, kDownloadLog);
}

}  // extern "C"
