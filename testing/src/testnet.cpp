/*
 * Builds a network for tests out of two namespaces: the PC side is the caller's own, the sim side
 * a new one, and veth pairs join them. Build makes the namespace, sets sysctls, feeds batches of
 * commands to ip and waits until both ends run; AddSecondLink and AddModuleMac extend the result
 * later. Programs run in a forked child that enters the namespace first, while ioctls and sysctl
 * writes go through RunInNamespace on a short-lived thread. Failed batches, required sysctls and
 * waits for a link leave their reason in error_.
 */
#include "testing/testnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testnet {
namespace {

// Links come up asynchronously (the kernel activates their queues from a work item); packets sent
// before that are dropped, so building waits until each link runs.
constexpr auto kLinkDeadline = std::chrono::seconds(5);

// The system folders are searched after PATH, as a user's PATH may lack the sbin folders. A name
// found nowhere comes back unchanged, for execv to try as a path.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return name;
}

// Splits at whitespace and knows no quoting, so a single argument given through Ip cannot contain
// a space.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// fork, enter the namespace, exec. The child does only async-signal-safe calls: everything it
// needs is prepared before the fork. pass_fd stays open across exec (ip opens it by
// /proc/self/fd/N); input, when given, is the program's standard input.
CommandResult RunProgram(int netns_fd, const std::vector<std::string>& argv, int pass_fd,
                         const std::string* input) {
  CommandResult result;
  if (argv.empty()) return result;
  std::string program = FindProgram(argv[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A memory file takes the whole input before the child exists, where a pipe would block once
  // full. The child's descriptor shares the file offset, hence the seek back to the start.
  kit::UniqueFd stdin_file;
  if (input) {
    stdin_file.Reset(::memfd_create("input", MFD_CLOEXEC));
    if (!stdin_file.valid() ||
        ::write(stdin_file.get(), input->data(), input->size()) != ssize_t(input->size()) ||
        ::lseek(stdin_file.get(), 0, SEEK_SET) != 0) {
      result.output = "cannot prepare input";
      return result;
    }
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  kit::UniqueFd read_end(out[0]), write_end(out[1]);

  pid_t pid = ::fork();
  if (pid < 0) {
    result.output = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Status 126 means the namespace could not be entered, 127 that the program could not be
    // executed.
    if (::setns(netns_fd, CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(write_end.get(), 1);
    ::dup2(write_end.get(), 2);
    if (stdin_file.valid()) ::dup2(stdin_file.get(), 0);
    // This clears close-on-exec in the child's descriptor table only; the parent's descriptor
    // keeps the flag.
    if (pass_fd >= 0) ::fcntl(pass_fd, F_SETFD, 0);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  // While the parent held a write end, the read below would never come to end of file.
  write_end.Reset();
  char buf[4096];
  // The output is drained before waitpid, since a child that writes more than the pipe holds would
  // block and never exit.
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string FormatMac(const uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

uint32_t InRange(uint8_t a, uint8_t b, int first_third, int i) {
  return Ipv4(a, b, uint8_t(first_third + i / 254), uint8_t(1 + i % 254));
}

}  // namespace

std::string Dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr in{address};
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

uint32_t InsideAddress(int i) { return InRange(10, 77, 1, i); }
uint32_t OutsideAddress(int i) { return InRange(10, 88, 0, i); }
uint32_t SecondLinkAddress(int i) { return InRange(10, 78, 1, i); }

// setns moves only the calling thread, so the work gets a thread of its own and the caller stays
// where it is. fn has finished when this returns; false means that it did not run. A socket opened
// in fn stays in that namespace afterwards.
bool RunInNamespace(int netns_fd, const std::function<void()>& fn) {
  bool entered = false;
  std::thread worker([&] {
    if (::setns(netns_fd, CLONE_NEWNET) != 0) return;
    entered = true;
    fn();
  });
  worker.join();
  return entered;
}

TestNetwork::TestNetwork() {
  if (!Build() && error_.empty()) error_ = "test network could not be built";
}

TestNetwork::~TestNetwork() {
  // Deleting one end of a veth pair deletes the other; the macvlans and the sim namespace itself
  // go once the last fd, socket and thread in it are gone.
  if (pc_ns_.valid()) {
    if (second_link_) Ip(Side::kPc, std::string("link del ") + kPcLink2);
    // The PC side is the caller's own namespace, which outlives this object, so its links have to
    // be deleted by name.
    Ip(Side::kPc, std::string("link del ") + kPcLink);
  }
}

bool TestNetwork::Build() {
  // thread-self gives the calling thread's namespace; /proc/self would give the main thread's,
  // which can be another.
  pc_ns_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!pc_ns_.valid()) {
    error_ = std::string("open own namespace: ") + std::strerror(errno);
    return false;
  }
  // unshare on a thread of its own moves only that thread; the fd keeps the namespace.
  std::thread maker([this] {
    if (::unshare(CLONE_NEWNET) != 0) {
      error_ = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    sim_ns_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!sim_ns_.valid()) error_ = std::string("open sim namespace: ") + std::strerror(errno);
  });
  maker.join();
  if (!sim_ns_.valid()) return false;

  // "default" is what links made later get; "all" is or-ed (max-ed) with each link's own value.
  for (Side side : {Side::kPc, Side::kSim}) {
    for (const char* conf : {"all", "default"}) {
      if (!WriteSysctl(side, std::string("net/ipv4/conf/") + conf + "/rp_filter", "0", true))
        return false;
      // This write may fail without failing the build, as a kernel without IPv6 has no such file.
      WriteSysctl(side, std::string("net/ipv6/conf/") + conf + "/disable_ipv6", "1", false);
    }
  }
  // The descriptor keeps its number through fork and exec, so the path means the sim namespace
  // inside ip as well. It works only if the same descriptor is also handed to IpBatch as pass_fd.
  const std::string to_sim = "netns /proc/self/fd/" + std::to_string(sim_ns_.get());
  if (!IpBatch(Side::kPc,
               {"link set lo up",
                std::string("link add ") + kPcLink + " type veth peer name " + kSimLink + " " +
                    to_sim,
                "addr add " + Dotted(kPcAddress) + "/16 dev " + kPcLink,
                std::string("link set ") + kPcLink + " up"},
               sim_ns_.get()))
    return false;
  // A local route makes the kernel treat a whole range as its own, so sockets on the sim side can
  // use those addresses without each being added to a link.
  std::vector<std::string> sim = {"link set lo up",
                                  "addr add " + Dotted(kSimAddress) + "/16 dev " + kSimLink,
                                  std::string("link set ") + kSimLink + " up",
                                  "route add local 10.88.0.0/16 dev lo"};
  for (int third = 1; third <= 9; ++third)
    sim.push_back("route add local 10.77." + std::to_string(third) + ".0/24 dev lo");
  // A veth end runs only when its peer is up too, so both waits come after the sim batch.
  return IpBatch(Side::kSim, sim) && WaitRunning(Side::kPc, kPcLink) &&
         WaitRunning(Side::kSim, kSimLink) && PinPcNeighbour(kPcLink, kPcAddress, kSimLink);
}

// Hundreds of replies to the PC leaving while its address is still being resolved would overflow
// the neighbour's queue of unresolved packets (silently), so the sim side knows the PC's MAC.
bool TestNetwork::PinPcNeighbour(const char* pc_link, uint32_t pc_address, const char* sim_link) {
  std::string mac = LinkMac(Side::kPc, pc_link);
  return !mac.empty() && IpBatch(Side::kSim, {"neigh replace " + Dotted(pc_address) + " lladdr " +
                                              mac + " dev " + sim_link + " nud permanent"});
}

bool TestNetwork::AddSecondLink() {
  if (second_link_) return true;
  const std::string to_sim = "netns /proc/self/fd/" + std::to_string(sim_ns_.get());
  // The flag is set as soon as the PC side's batch succeeds, so the destructor deletes the pair
  // even when a later step fails.
  second_link_ = IpBatch(Side::kPc,
                         {std::string("link add ") + kPcLink2 + " type veth peer name " +
                              kSimLink2 + " " + to_sim,
                          "addr add " + Dotted(kPcAddress2) + "/16 dev " + kPcLink2,
                          std::string("link set ") + kPcLink2 + " up"},
                         sim_ns_.get());
  return second_link_ &&
         IpBatch(Side::kSim, {"addr add " + Dotted(kSimAddress2) + "/16 dev " + kSimLink2,
                              std::string("link set ") + kSimLink2 + " up",
                              "route add local 10.78.1.0/24 dev lo"}) &&
         WaitRunning(Side::kPc, kPcLink2) && WaitRunning(Side::kSim, kSimLink2) &&
         PinPcNeighbour(kPcLink2, kPcAddress2, kSimLink2);
}

std::string TestNetwork::AddModuleMac(const uint8_t mac[6]) {
  // The counter advances even if a step below fails, so a name is not used a second time. The link
  // is added first because its sysctl folder exists only then, and it comes up last so that it
  // answers no ARP before arp_ignore is set.
  std::string name = "mod" + std::to_string(macvlans_++);
  // Bridge mode: broadcasts on sim0 reach the macvlans too (the simulator answers them only on
  // sim0). arp_ignore 8: ARP for module addresses is answered by sim0 alone.
  bool ok = IpBatch(Side::kSim, {std::string("link add link ") + kSimLink + " name " + name +
                                 " address " + FormatMac(mac) + " type macvlan mode bridge"}) &&
            WriteSysctl(Side::kSim, "net/ipv4/conf/" + name + "/arp_ignore", "8", true) &&
            IpBatch(Side::kSim, {"link set " + name + " up"}) && WaitRunning(Side::kSim, name);
  return ok ? name : std::string();
}

CommandResult TestNetwork::Run(Side side, const std::vector<std::string>& argv) const {
  return RunProgram(NamespaceFd(side), argv, -1, nullptr);
}

CommandResult TestNetwork::Ip(Side side, std::string_view args) const {
  std::vector<std::string> argv = SplitWords(args);
  argv.insert(argv.begin(), "ip");
  return Run(side, argv);
}

// Gives an empty string when the namespace, the socket or the link cannot be had; PinPcNeighbour
// takes that as failure. The name is looked up in the namespace where the socket was made.
std::string TestNetwork::LinkMac(Side side, const std::string& link) const {
  std::string mac;
  RunInNamespace(NamespaceFd(side), [&] {
    kit::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq req{};
    std::snprintf(req.ifr_name, IFNAMSIZ, "%s", link.c_str());
    if (s.valid() && ::ioctl(s.get(), SIOCGIFHWADDR, &req) == 0)
      mac = FormatMac(reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data));
  });
  return mac;
}

// One ip process runs all the lines and stops at the first that fails, so the lines before it have
// already taken effect when this returns false.
bool TestNetwork::IpBatch(Side side, const std::vector<std::string>& lines, int pass_fd) {
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  CommandResult r = RunProgram(NamespaceFd(side), {"ip", "-batch", "-"}, pass_fd, &input);
  if (!r.ok()) error_ = "ip -batch failed (" + std::to_string(r.status) + "): " + r.output;
  return r.ok();
}

bool TestNetwork::WriteSysctl(Side side, const std::string& path, const std::string& value,
                              bool required) {
  // /proc/sys/net shows the namespace of the thread that opens it.
  bool written = false;
  RunInNamespace(NamespaceFd(side), [&] {
    kit::UniqueFd f(::open(("/proc/sys/" + path).c_str(), O_WRONLY | O_CLOEXEC));
    written = f.valid() && ::write(f.get(), value.data(), value.size()) == ssize_t(value.size());
  });
  if (!written && required) error_ = "cannot set " + path;
  return written;
}

bool TestNetwork::WaitRunning(Side side, const std::string& link) {
  bool running = false;
  RunInNamespace(NamespaceFd(side), [&] {
    kit::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return;
    ifreq req{};
    std::snprintf(req.ifr_name, IFNAMSIZ, "%s", link.c_str());
    auto deadline = std::chrono::steady_clock::now() + kLinkDeadline;
    // The ioctl fills in the flags and leaves the name alone, so req can be used again in each
    // round.
    while (std::chrono::steady_clock::now() < deadline) {
      if (::ioctl(s.get(), SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_RUNNING)) {
        running = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  if (!running) error_ = link + " did not come up";
  return running;
}

}  // namespace testnet
