/*
 * Checks a download file and sends it to the selected modules one after another on a worker
 * thread. RunUpgrade logs in to a module, lets Transfer stop its AP and stream the file, logs out,
 * and writes the outcome into the module's record. It shares ProgressInfo with the window's timer,
 * which reads the step from there for CreepPosition. A stop arrives in two ways: the DeviceRun is
 * asked between modules, and a flag for the whole program is polled by the progress callback
 * during a transfer.
 */
#include "upgrade_thrd.h"

#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "device_login.h"
#include "device_run.h"
#include "shared/device_error.h"
#include "shared/dotted.h"
#include "shared/file_type.h"

namespace {

using namespace std::chrono_literals;

// Global because the library's callback gets no object, only an int. RunUpgrade clears it at its
// start, so a stop does not carry over into the next run.
std::atomic<bool> g_stop_transfers{false};

// The firmware file's header: the magic, then two 16-byte section entries at 64 and 80, each
// with a u16 type at 0, a u32 offset at 4 and a u32 length at 8 (little-endian).
constexpr size_t kFrmHeaderSize = 96;
constexpr size_t kSectionEntries[] = {64, 80};

bool KnownSectionType(uint16_t type) { return type >= 1 && type <= 3; }

bool FirmwareSectionsValid(std::FILE* f) {
  uint8_t header[kFrmHeaderSize];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return false;
  if (std::memcmp(header, "*FRM", 4) != 0) return false;
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  if (size < 0) return false;
  for (size_t entry : kSectionEntries) {
    const uint64_t offset = kit::GetU32LE(header + entry + 4);
    const uint64_t length = kit::GetU32LE(header + entry + 8);
    // The sum is made in 64 bits, so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010 and is refused, where 32 bits would give 0x10.
    if (!KnownSectionType(kit::GetU16LE(header + entry)) || offset + length > uint64_t(size))
      return false;
  }
  return true;
}

bool StartsWithFrm(const std::string& path) { return CheckFileType(kDownloadFirmware, path.c_str()); }

const char* UpgradeFailPrefix(int type) {
  switch (type) {
    case kDownloadAp: return "Upgrade AP fail! Error code:";
    case kDownloadKernel: return "Upgrade Kernel fail! Error code:";
    default: return "Upgrade firmware fail! Error code:";
  }
}

QString NameOf(const DeviceRecord& r) {
  // The length is bounded by the array, so a name that fills it without a closing zero is not read
  // past its end.
  return QString::fromLatin1(r.module_name, qstrnlen(r.module_name, sizeof r.module_name));
}

}  // namespace

int UpgradeStepSize(int type) {
  switch (type) {
    case kDownloadAp: return 20;
    case kDownloadKernel: return 250;
    default: return 270;
  }
}

int CreepPosition(int c, int s, int position, int* last_step) {
  if (s > *last_step) {
    *last_step = s;
    return c * s;
  }
  // With c = 250 and s = 1 the bar jumps to 250, then gains one per tick up to 250 + 225 = 475 and
  // waits there for the next s.
  if (s == *last_step && position < c * s + c * 9 / 10) return position + 1;
  return position;
}

bool CheckDownloadFile(int type, const std::string& path) {
  RegularFile f = OpenRegularFile(path.c_str());
  if (!f) return false;
  switch (type) {
    case kDownloadAp:
      return CheckFileType(kDownloadAp, path.c_str());
    case kDownloadKernel:
      // The magic is checked through the path, so f is still at its start when its header is read.
      if (StartsWithFrm(path)) return FirmwareSectionsValid(f.get());
      return std::fgetc(f.get()) != EOF;
    default:
      return FirmwareSectionsValid(f.get());
  }
}

std::string ApNameOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The directory is cut off before this search, so a dot in a folder's name does not count:
  // /v1.2/blink.b.ap gives blink.exe.
  const size_t dot = name.find('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "exe";
  return name.substr(0, sizeof(APInfo::name) - 1);
}

int UpgradeProgressProc(int, int, int, int) { return g_stop_transfers ? 0 : 1; }

void StopUpgradeTransfers() { g_stop_transfers = true; }

UpgradeThrd::UpgradeThrd(int type, std::string path, std::vector<DeviceRecord>& records,
                         std::vector<int> selected, ProgressInfo& progress,
                         std::atomic<bool>& restart, QWidget* owner)
    : type_(type),
      path_(std::move(path)),
      records_(records),
      selected_(std::move(selected)),
      progress_(progress),
      restart_(restart),
      owner_(owner) {}

int UpgradeThrd::Transfer(DeviceHandle h) {
  // The AP is stopped first; its result is not looked at.
  switch (type_) {
    case kDownloadAp:
      dsc_RunOrStopUserAp(h, 0);
      return dsc_UpgradeAP(h, path_.c_str());
    case kDownloadKernel:
      if (StartsWithFrm(path_)) {
        FsInfo fs{};
        dsc_GetFsInfo(h, &fs);
        dsc_RunOrStopUserAp(h, 0);
        return dsc_Upgrade_WebKernel(h, path_.c_str(), &fs);
      }
      dsc_RunOrStopUserAp(h, 0);
      return dsc_UpgradeKernel(h, path_.c_str());
    default:
      dsc_LibSetUpgTimeout(h, 85000);
      dsc_RunOrStopUserAp(h, 0);
      return dsc_UpgradeAPKernel(h, path_.c_str());
  }
}

void UpgradeThrd::RunUpgrade(DeviceRun& run) {
  restart_ = false;
  g_stop_transfers = false;
  const std::string ap_name = ApNameOfPath(path_);
  size_t stopped_at = selected_.size();  // the first module not done when the run stopped
  int completed = 0;
  for (size_t i = 0; i < selected_.size(); ++i) {
    if (run.Stopping()) {
      stopped_at = i;
      break;
    }
    DeviceRecord& r = records_[size_t(selected_[i])];
    const uint32_t address = r.info.reply_address;
    {
      // The timer reads these strings on another thread, and a QString is not atomic. The lock
      // ends with this block, so it is not held during the login.
      std::lock_guard lock(progress_.mutex);
      progress_.address = DottedText(address);
      progress_.name = NameOf(r);
    }
    const std::optional<int> login = LoginOnWorker(run, owner_, r);
    if (!login) {
      // No login result: the module counts as failed without a message from here, and the check at
      // the top of the loop decides whether the run goes on.
      r.fail = 1;
      continue;
    }
    if (*login != DSC_OK) {
      run.OnUi([&] { ShowDeviceError(owner_, address, "Login fail! Error code:", *login); });
      r.fail = 1;
      std::memset(r.password, 0, sizeof r.password);
      continue;
    }
    // Modules whose login failed are not counted: if the second of three fails, the third starts
    // with 1, not 2.
    progress_.started = completed;
    dsc_LibSetProc(r.handle, UpgradeProgressProc, 0);
    const int result = Transfer(r.handle);
    dsc_LibSetProc(r.handle, nullptr, 0);  // never left pointing at a run that has ended
    if (result == DSC_ERR_ABORTED) {
      r.fail = 1;
      // An abort shows no message. The module is still logged out below before the loop ends.
      stopped_at = i;
    } else if (result != DSC_OK) {
      run.OnUi([&] { ShowDeviceError(owner_, std::nullopt, UpgradeFailPrefix(type_), result); });
      r.fail = 1;
    }
    const int logout = dsc_Logout(r.handle);
    if (logout != DSC_OK)
      run.OnUi([&] { ShowDeviceError(owner_, address, "Logout fail! Error code:", logout); });
    std::memset(r.ap_info.name, 0, sizeof r.ap_info.name);
    // ApNameOfPath leaves room for the closing zero that the memset has just written.
    std::memcpy(r.ap_info.name, ap_name.data(), ap_name.size());
    ++completed;
    if (stopped_at != selected_.size()) break;
    if (type_ != kDownloadAp && !run.Pause(3000ms)) {
      // This module is done and keeps its result, so the failures start with the next one. After
      // the last module that leaves none to mark.
      stopped_at = i + 1;
      break;
    }
  }
  // Stopped: the modules done before the stop keep their result, the rest failed.
  for (size_t i = stopped_at; i < selected_.size(); ++i) records_[size_t(selected_[i])].fail = 1;
  // Set last, so that whoever sees it finds the fail marks complete.
  progress_.done = true;
}
