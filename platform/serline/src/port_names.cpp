// COM n -> device path.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

#include "serline/serline.h"

namespace serline {
namespace {

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over, as it would depend on the current directory.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : "/";
  }
  return std::string(home) + "/.config";
}

// Without a link: the first 32 numbers are the on-board ports, then USB adapters, then CDC ACM.
std::string DefaultDevice(int port) {
  struct Range {
    int first;
    const char* prefix;
  };
  // Each range spans 32 numbers: 40 falls in 33 to 64 and gives /dev/ttyUSB7. From 97 up there is
  // no default, and the empty path makes Port::Open answer SERLINE_ERR_BUSY.
  static constexpr std::array<Range, 3> kRanges{{{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}}};
  for (const Range& range : kRanges) {
    if (port >= range.first && port < range.first + 32)
      return range.prefix + std::to_string(port - range.first);
  }
  return {};
}

}  // namespace

std::string PortLinkPath(int port) {
  if (port < 1 || port > SERLINE_MAX_PORT) return {};
  return ConfigHome() + "/VRAX/ports/COM" + std::to_string(port);
}

std::string PortDevicePath(int port) {
  const std::string link = PortLinkPath(port);
  if (link.empty()) return {};
  struct stat st {};
  // lstat looks at the link itself, so a link whose device is unplugged still counts and does not
  // fall back to the default device.
  if (lstat(link.c_str(), &st) != 0) return DefaultDevice(port);
  if (!S_ISLNK(st.st_mode)) return link;
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return link;
  target.resize(static_cast<size_t>(n));
  // A relative target counts from the link's directory, not the current one: COM3 pointing to ../x
  // becomes that directory's path followed by ../x.
  if (target[0] != '/') target = link.substr(0, link.rfind('/') + 1) + target;
  return target;
}

}  // namespace serline
