/*
 * Runs a real snmpd on a loopback port as the unit that the tests talk to. Each object is a small
 * file in a temporary folder, and a shell script that snmpd calls for the unit's subtree reads and
 * writes those files. Put, Remove and SetReadOnly therefore only touch files, and the running
 * agent shows the change at the next request. The constructor writes script and configuration,
 * forks the agent and returns once WaitReady has had an answer or given up, leaving the reason for
 * a failed start in error_. The destructor stops the agent before it deletes the folder.
 */
#include "snmpd_agent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace zemtor::test {
namespace {

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket
// closes on return, as snmpd has to bind the same port itself. Returns 0 if the bind fails.
uint16_t FreeLoopbackPort() {
  kit::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The stream is a temporary, so the text is flushed and the file closed before the next statement.
// The parent folder must exist.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Debian puts snmpd in /usr/sbin, which is not on a normal user's PATH.
std::string FindSnmpd() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    // Running up to and including list.size() keeps an empty last entry: "/bin:" gives "/bin" and
    // "". An empty entry means the current folder, hence the "." below.
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(':', at), list.size());
      folders.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const char* folder : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) folders.push_back(folder);
  for (const std::string& folder : folders) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/snmpd";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A command that fails gives an empty string whatever it printed, so the caller cannot tell
// failure from empty output.
std::string RunForOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (::pclose(pipe) != 0) return {};
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace

SnmpdAgent::SnmpdAgent() {
  std::string pattern = std::filesystem::temp_directory_path() / "zemtor-snmpd-XXXXXX";
  // mkdtemp replaces the X characters in the string itself. If it fails, folder_ stays empty and
  // the destructor removes nothing.
  if (!::mkdtemp(pattern.data())) return;
  folder_ = pattern;
  std::filesystem::create_directories(folder_ / "values");
  std::filesystem::create_directories(folder_ / "persist");
  const std::string values = (folder_ / "values").string();

  // snmpd's pass protocol: for -g the script prints the OID, the type and the value on three
  // lines, and no output means no such object. A file holds just the last two, which is also what
  // -s writes, so a value set over SNMP reads back like one from Put.
  WriteFile(folder_ / "agent.sh",
            "#!/bin/sh\n"
            "dir='" + values + "'\n"
            "case \"$1\" in\n"
            "  -g) [ -f \"$dir/$2\" ] && { echo \"$2\"; cat \"$dir/$2\"; } ;;\n"
            "  -s) if [ -f \"$dir/readonly\" ]; then echo not-writable;\n"
            "      else printf '%s\\n%s\\n' \"$3\" \"$4\" > \"$dir/$2\"; fi ;;\n"
            "esac\n"
            "exit 0\n");
  // The community may write, since the tests also send SET requests, but only from 127.0.0.1. Only
  // objects below the pass subtree reach the script.
  WriteFile(folder_ / "snmpd.conf",
            "[snmp] persistentDir " + (folder_ / "persist").string() + "\n"
            "rwcommunity " + kCommunity + " 127.0.0.1\n"
            "pass .1.3.6.1.4.1.47.2 /bin/sh " + (folder_ / "agent.sh").string() + "\n");

  // Neither snmpd nor the snmp tools may write outside the folder or load MIB files.
  ::setenv("SNMP_PERSISTENT_DIR", (folder_ / "persist").c_str(), 1);
  ::setenv("MIBS", "", 1);

  port_ = FreeLoopbackPort();
  const std::string conf = (folder_ / "snmpd.conf").string();
  const std::string pidfile = (folder_ / "snmpd.pid").string();
  const std::string log = (folder_ / "snmpd.log").string();
  const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port_);
  const std::string program = FindSnmpd();
  if (program.empty()) {
    error_ = "snmpd is not installed (looked on PATH and in /usr/sbin): run scripts/setup";
    return;
  }
  // -f keeps snmpd in the foreground, so the forked pid is the agent itself and can be signalled
  // and waited for. -C with -c makes it read this configuration alone.
  std::vector<std::string> args = {program, "-f", "-Lf", log, "-C", "-c", conf, "-p", pidfile,
                                   endpoint};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change until execv. Building the
  // list before the fork leaves the child nothing to allocate.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Taken before the fork for the child's check: had the test died before prctl took effect, no
  // signal would come, but getppid would already differ.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The agent goes with the test even when the test dies, and holds none of its pipes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    error_ = "cannot start " + program;
    return;
  }
  // Set before WaitReady, which uses it to notice an agent that has ended.
  pid_ = pid;
  if (!WaitReady()) {
    error_ = program + " did not answer on " + endpoint + " (its log: " + log + ")";
    std::fprintf(stderr, "%s\n", error_.c_str());
  }
}

// The agent is waited for first because its log and persistent files lie in the folder. The error
// code keeps remove_all from throwing out of the destructor.
SnmpdAgent::~SnmpdAgent() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool SnmpdAgent::WaitReady() {
  Put("1.3.6.1.4.1.47.2.9.9.0", "integer", "1");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Get("1.3.6.1.4.1.47.2.9.9.0") == "1") {
      Remove("1.3.6.1.4.1.47.2.9.9.0");
      return true;
    }
    // An agent that could not start (or died) is not waited for.
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the process, and its number may be given to another. With -1
      // the destructor leaves it alone.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

// Takes the OID without its leading dot, which is added here because snmpd passes it to the script
// that way. The type is a word of the pass protocol, such as "integer", "gauge" or "string".
void SnmpdAgent::Put(const std::string& oid, const std::string& type,
                     const std::string& value) {
  WriteFile(folder_ / "values" / ("." + oid), type + "\n" + value + "\n");
}

// The object is then unknown to the agent. Removing one that was never there is no error.
void SnmpdAgent::Remove(const std::string& oid) {
  std::error_code ignored;
  std::filesystem::remove(folder_ / "values" / ("." + oid), ignored);
}

// The script looks for this marker only on -s, so reads go on as before. Value files start with a
// dot and cannot collide with its name.
void SnmpdAgent::SetReadOnly(bool read_only) {
  const auto marker = folder_ / "values" / "readonly";
  std::error_code ignored;
  if (read_only) {
    WriteFile(marker, "");
  } else {
    std::filesystem::remove(marker, ignored);
  }
}

void SnmpdAgent::PutUnitDefaults() {
  for (int i = 1; i <= 8; ++i) {
    Put("1.3.6.1.4.1.47.2.1." + std::to_string(i) + ".0", "string", "Unit ID " + std::to_string(i));
  }
  // Raw numbers as the unit reports them, before any scaling. "2.2" becomes
  // 1.3.6.1.4.1.47.2.2.2.0, and 2.4 is a gauge so that a second number type is polled too.
  const struct {
    const char* object;
    const char* type;
    const char* value;
  } readings[] = {
      {"2.2", "integer", "2350"},  {"2.3", "integer", "-520"},  {"2.4", "gauge", "4100"},
      {"3.1", "integer", "11900"}, {"3.2", "integer", "27800"}, {"3.3", "integer", "1234"},
      {"3.4", "integer", "125"},   {"3.5", "integer", "45"},    {"4.1", "integer", "28000"},
      {"4.2", "integer", "12100"}, {"4.3", "integer", "9010"},  {"4.4", "integer", "12000"},
      {"4.5", "integer", "5020"},  {"4.6", "integer", "3310"},  {"4.7", "integer", "4980"},
      {"4.8", "integer", "1234"},  {"5.1", "integer", "1"},     {"5.2", "integer", "0"},
      {"5.3", "integer", "0"},     {"5.4", "integer", "1"},     {"5.5", "integer", "0"},
      {"5.6", "integer", "0"},
  };
  for (const auto& r : readings) {
    Put(std::string("1.3.6.1.4.1.47.2.") + r.object + ".0", r.type, r.value);
  }
}

// One try of one second; -Oqv prints the value without name or type. Empty if the object is
// missing or the agent does not answer.
std::string SnmpdAgent::Get(const std::string& oid) const {
  return RunForOutput("snmpget -v1 -c " + std::string(kCommunity) + " -On -Oqv -t 1 -r 0 " +
                      "127.0.0.1:" + std::to_string(port_) + " ." + oid + " 2>/dev/null");
}

}  // namespace zemtor::test
