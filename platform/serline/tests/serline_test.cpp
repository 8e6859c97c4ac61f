// serline over socat pty pairs: names, opening, settings, data both ways, time-outs and aborts.
#include "serline/serline.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "custom_speed.h"
#include "port_io.h"
#include "pty_pair.h"
#include "scripted_device.h"
#include "testing/allocation_failures.h"
#include "testing/thread_failures.h"

// The next `t_failing_polls` polls of a thread fail with `t_poll_error`.
thread_local int t_failing_polls = 0;
thread_local int t_poll_error = 0;

// Takes the place of the C library's poll (and the sanitizer's, which it then calls) for the whole
// program.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (t_failing_polls > 0) {
    --t_failing_polls;
    errno = t_poll_error;
    return -1;
  }
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  return next(fds, count, timeout);
}

namespace serline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 5;

class SerlineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    serline_close(kPort);
    UseLineDevice(nullptr);
  }
  ConfigHome home_;
};

class OpenPortTest : public SerlineTest {
 protected:
  void SetUp() override { ASSERT_EQ(serline_open(kPort), SERLINE_OK); }
  PtyPair pty_{home_, kPort};
};

TEST(PortNames, DefaultsWithoutLinks) {
  ConfigHome home;
  const std::pair<int, const char*> cases[] = {
      {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},   {33, "/dev/ttyUSB0"}, {64, "/dev/ttyUSB31"},
      {65, "/dev/ttyACM0"},  {96, "/dev/ttyACM31"}, {97, ""},             {256, ""},
      {0, ""},               {257, ""},
  };
  for (const auto& [port, device] : cases) EXPECT_EQ(PortDevicePath(port), device) << port;
  EXPECT_EQ(PortLinkPath(7), home.path() + "/VRAX/ports/COM7");
}

TEST(PortNames, LinkNamesTheDevice) {
  ConfigHome home;
  ASSERT_EQ(symlink("/dev/pts/77", (home.ports() + "/COM3").c_str()), 0);
  ASSERT_EQ(symlink("../../tty9", (home.ports() + "/COM130").c_str()), 0);
  EXPECT_EQ(PortDevicePath(3), "/dev/pts/77");
  EXPECT_EQ(PortDevicePath(130), home.ports() + "/../../tty9");
  EXPECT_EQ(PortDevicePath(4), "/dev/ttyS3");
}

// The test pty pair on a loaded machine, where socat may be slow to make its links: the pair waits
// for them as long as socat runs, and one that ended first says how it ended.
TEST(PtyPairSetUp, WaitsForASlowSocatAndTellsHowOneThatEndedDid) {
  struct Case {
    const char* what;
    const char* script;  // run as "socat"
    const char* error;   // expected in what the pair throws; nullptr: it is made
  };
  const Case cases[] = {
      {"slow", "sleep 6; PATH=\"$REAL_PATH\" exec socat \"$@\"", nullptr},
      {"ended", "exit 3", "socat ended before it made its links, exit status 3"},
  };
  ConfigHome home;
  const std::string bin = home.path() + "/bin";
  ASSERT_TRUE(std::filesystem::create_directory(bin));
  const std::string path = std::getenv("PATH");
  setenv("REAL_PATH", path.c_str(), 1);
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  struct PathBack {
    std::string path;
    ~PathBack() {
      setenv("PATH", path.c_str(), 1);
      unsetenv("REAL_PATH");
    }
  } path_back{path};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(bin + "/socat") << "#!/bin/sh\n" << c.script << "\n";
    ASSERT_EQ(chmod((bin + "/socat").c_str(), 0700), 0);
    std::string error;
    try {
      PtyPair pty(home, kPort);
      ASSERT_TRUE(WriteAll(pty.keeper(), "x", 1));
      char got = 0;
      EXPECT_EQ(ReadExactly(pty.peer(), &got, 1, 5s), 1u);
      EXPECT_EQ(got, 'x');
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error ? c.error : "");
  }
}

TEST_F(SerlineTest, OpenRefusesBadPortsAndMissingDevices) {
  ASSERT_EQ(symlink((home_.path() + "/nothing").c_str(), (home_.ports() + "/COM8").c_str()), 0);
  std::ofstream(home_.path() + "/plain") << "not a tty";
  ASSERT_EQ(symlink((home_.path() + "/plain").c_str(), (home_.ports() + "/COM9").c_str()), 0);
  ASSERT_EQ(symlink(home_.path().c_str(), (home_.ports() + "/COM10").c_str()), 0);
  const std::pair<int, int> cases[] = {
      {0, SERLINE_ERR_PORT}, {257, SERLINE_ERR_PORT}, {-3, SERLINE_ERR_PORT},
      {8, SERLINE_ERR_BUSY},  // dangling link
      {9, SERLINE_ERR_BUSY},  // not a tty
      {10, SERLINE_ERR_BUSY},  // a folder
      {200, SERLINE_ERR_BUSY},  // no link, no default device
  };
  for (const auto& [port, result] : cases) EXPECT_EQ(serline_open(port), result) << port;
}

TEST_F(SerlineTest, OtherFailuresAreSystemErrorsWithErrno) {
  auto device = std::make_shared<ScriptedDevice>();
  UseLineDevice(device);
  PtyPair pty(home_, kPort);
  device->fail_errno = EPROTO;
  errno = 0;
  EXPECT_EQ(serline_open(kPort), SERLINE_ERR_SYSTEM);
  EXPECT_EQ(errno, EPROTO);
  device->fail_errno = 0;
  ASSERT_EQ(serline_open(kPort), SERLINE_OK);
  device->fail_errno = EIO;
  errno = 0;
  EXPECT_EQ(serline_set_line(kPort, 12, SERLINE_DATA_8), SERLINE_ERR_SYSTEM);
  EXPECT_EQ(errno, EIO);
}

// A port with modem lines starts its watch thread as it opens. When the system has no thread to
// give, the open is a system error with its errno (nothing is thrown), the device has its old
// settings back, and the port opens once threads start again.
TEST_F(SerlineTest, AWatchThreadThatCannotStartFailsTheOpenAndFreesThePort) {
  auto device = std::make_shared<ScriptedDevice>();
  UseLineDevice(device);
  PtyPair pty(home_, kPort);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.keeper(), &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(pty.keeper(), TCSANOW, &before), 0);
  for (int round = 0; round < 2; ++round) {
    testfault::FailThreadStarts fail(EAGAIN);
    errno = 0;
    EXPECT_EQ(serline_open(kPort), SERLINE_ERR_SYSTEM) << round;
    EXPECT_EQ(errno, EAGAIN);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.keeper(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(serline_get_line_status(kPort), SERLINE_ERR_PORT);  // not open
  }
  ASSERT_EQ(serline_open(kPort), SERLINE_OK);
  device->lines = TIOCM_CTS;
  EXPECT_EQ(serline_get_line_status(kPort), SERLINE_LINE_CTS);
}

// Fills the port's output through the pty's other descriptor while socat is held, so that a
// write of the port's finds no room and waits, the first to wait on the port. The kernel moves
// queued bytes on a moment after a write: full is when a write after a pause still finds no room.
void FillWhileHeld(const PtyPair& pty) {
  ASSERT_EQ(fcntl(pty.keeper(), F_SETFL, fcntl(pty.keeper(), F_GETFL) | O_NONBLOCK), 0);
  ASSERT_EQ(kill(pty.pid(), SIGSTOP), 0);
  std::vector<char> block(4096, 'x');
  for (bool wrote = true; wrote;) {
    wrote = false;
    while (write(pty.keeper(), block.data(), block.size()) > 0) wrote = true;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(errno, EAGAIN);
}

// Memory that runs out: the open is a system error (ENOMEM) and leaves the port free, and a
// write whose wait cannot register its wake-up still waits out its time-out, then ends with what
// went out. Nothing is thrown out of either.
TEST_F(SerlineTest, MemoryThatRunsOutIsAnErrorAndNeverThrown) {
  PtyPair pty(home_, kPort);
  int result = 0;
  int error = 0;
  {
    testfault::FailAllocations fail;  // held only around the call: a failing check allocates
    errno = 0;
    result = serline_open(kPort);
    error = errno;
  }
  EXPECT_EQ(result, SERLINE_ERR_SYSTEM);
  EXPECT_EQ(error, ENOMEM);
  ASSERT_EQ(serline_open(kPort), SERLINE_OK);
  ASSERT_EQ(serline_set_write_timeout(kPort, 100), SERLINE_OK);
  ASSERT_NO_FATAL_FAILURE(FillWhileHeld(pty));
  const int refused = testfault::RefusedAllocations();
  const auto started = Clock::now();
  {
    testfault::FailAllocations fail;
    result = serline_write(kPort, "x", 1);
  }
  const auto waited = Clock::now() - started;
  kill(pty.pid(), SIGCONT);
  EXPECT_EQ(result, 0);
  EXPECT_GT(testfault::RefusedAllocations(), refused);
  EXPECT_GE(waited, 100ms);
}

// A write without a time limit whose wait cannot register its wake-up (no memory for it) waits
// all the same, and ends as a woken one does: when room comes, on an abort, on the close.
TEST_F(SerlineTest, AWaitWithoutItsWakeUpEndsWhenRoomComesOrOnAbortOrClose) {
  struct Case {
    const char* name;
    std::function<void(const PtyPair&)> end;
    int written;
  };
  const Case cases[] = {
      {"room", [](const PtyPair& pty) { kill(pty.pid(), SIGCONT); }, 1},
      {"abort", [](const PtyPair&) { serline_abort_write(kPort); }, 0},
      {"close", [](const PtyPair&) { serline_close(kPort); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pty(home_, kPort);
    ASSERT_EQ(serline_open(kPort), SERLINE_OK);
    ASSERT_EQ(serline_set_write_timeout(kPort, 0), SERLINE_OK);  // no limit
    ASSERT_NO_FATAL_FAILURE(FillWhileHeld(pty));
    const int refused = testfault::RefusedAllocations();
    Clock::time_point returned;
    auto write = std::async(std::launch::async, [&returned] {
      int n = 0;
      {
        testfault::FailAllocations fail;
        n = serline_write(kPort, "x", 1);
      }
      returned = Clock::now();
      return n;
    });
    // A write that waits for ever does not hold the test: it is let go before the future waits.
    struct LetGo {
      const PtyPair& pty;
      ~LetGo() {
        kill(pty.pid(), SIGCONT);
        serline_abort_write(kPort);
      }
    } let_go{pty};
    ASSERT_TRUE(WaitFor([&] { return testfault::RefusedAllocations() > refused; }, 10s));
    const auto ended = Clock::now();
    c.end(pty);
    char drained[4096];
    ASSERT_TRUE(WaitFor([&] {
      while (read(pty.peer(), drained, sizeof drained) > 0) {
      }
      return write.wait_for(0s) == std::future_status::ready;
    }, 10s));
    EXPECT_EQ(write.get(), c.written);
    EXPECT_TRUE(returned >= ended) << "it returned before its wait was ended";
    serline_close(kPort);
  }
}

TEST_F(SerlineTest, EveryCallOnAClosedPortIsRefused) {
  char byte = 0;
  int value = 0;
  for (int port : {kPort, 0, 300}) {
    EXPECT_EQ(serline_close(port), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_write_timeout(port, 100), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_get_write_timeout(port, &value), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_line(port, 12, SERLINE_DATA_8), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_flow(port, 0), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_modem_callback(port, nullptr), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_break_callback(port, nullptr), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_dtr(port, 1), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_rts(port, 1), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_get_line_status(port), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_flush(port, 2), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_set_read_timeouts(port, -1, 0), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_read(port, &byte, 1), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_write(port, &byte, 1), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_send_break(port, 2), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_abort_read(port), SERLINE_ERR_PORT);
    EXPECT_EQ(serline_abort_write(port), SERLINE_ERR_PORT);
    EXPECT_EQ(WaitReadable(port, -1, 0), SERLINE_ERR_PORT);
  }
}

TEST_F(OpenPortTest, SecondOpenAndAnotherProgramsLockAreBusy) {
  EXPECT_EQ(serline_open(kPort), SERLINE_ERR_BUSY);
  // The same device under a second number is taken too.
  ASSERT_EQ(symlink(pty_.port_link().c_str(), (home_.ports() + "/COM6").c_str()), 0);
  EXPECT_EQ(serline_open(6), SERLINE_ERR_BUSY);
  ASSERT_EQ(serline_close(kPort), SERLINE_OK);

  // Another program's lock on the device.
  kit::UniqueFd other(open(pty_.port_link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(serline_open(kPort), SERLINE_ERR_BUSY);
  other.Reset();
  EXPECT_EQ(serline_open(kPort), SERLINE_OK);
}

TEST_F(SerlineTest, CloseGivesTheOldSettingsBackAndThePortReopens) {
  PtyPair pty(home_, kPort);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.keeper(), &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(pty.keeper(), TCSANOW, &before), 0);

  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(serline_open(kPort), SERLINE_OK) << round;
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.keeper(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_NE(raw.c_cflag & CLOCAL, 0u);
    ASSERT_EQ(serline_close(kPort), SERLINE_OK);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.keeper(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
  }
}

TEST_F(OpenPortTest, AllByteValuesCrossBothWays) {
  std::vector<unsigned char> all(256);
  std::iota(all.begin(), all.end(), 0);

  ASSERT_EQ(serline_write(kPort, all.data(), 256), 256);
  std::vector<unsigned char> got(256);
  ASSERT_EQ(ReadExactly(pty_.peer(), got.data(), got.size(), 5s), 256u);
  EXPECT_EQ(got, all);

  ASSERT_TRUE(WriteAll(pty_.peer(), all.data(), all.size()));
  got.clear();
  const auto end = Clock::now() + 5s;
  while (got.size() < 256 && Clock::now() < end) {
    unsigned char block[40];
    const int n = serline_read(kPort, block, sizeof block);
    ASSERT_GE(n, 0);
    if (n == 0) {
      EXPECT_GE(WaitReadable(kPort, -1, 1000), 0);
      continue;
    }
    got.insert(got.end(), block, block + n);
  }
  EXPECT_EQ(got, all);
}

TEST_F(OpenPortTest, ReadNeverWaits) {
  char buffer[128];
  ASSERT_EQ(serline_set_read_timeouts(kPort, -1, 0), SERLINE_OK);
  const auto start = Clock::now();
  EXPECT_EQ(serline_read(kPort, buffer, sizeof buffer), 0);
  EXPECT_LT(Clock::now() - start, 50ms);
  EXPECT_EQ(serline_read(kPort, nullptr, 4), SERLINE_ERR_PARAM);
  EXPECT_EQ(serline_write(kPort, nullptr, 4), SERLINE_ERR_PARAM);
  EXPECT_EQ(serline_write(kPort, buffer, 0), 0);
}

TEST_F(OpenPortTest, FlushDiscardsWhatCameIn) {
  ASSERT_TRUE(WriteAll(pty_.peer(), "discard me", 10));
  ASSERT_EQ(WaitReadable(kPort, -1, 2000), 1);
  ASSERT_EQ(serline_flush(kPort, SERLINE_FLUSH_BOTH), SERLINE_OK);
  char buffer[40];
  EXPECT_EQ(serline_read(kPort, buffer, sizeof buffer), 0);
  EXPECT_EQ(serline_flush(kPort, 3), SERLINE_ERR_PARAM);
  EXPECT_EQ(serline_flush(kPort, -1), SERLINE_ERR_PARAM);
}

TEST_F(OpenPortTest, SpeedsOnThePty) {
  // Every code, 7200 through BOTHER and 134.5 as 134, read back from the pty itself.
  static constexpr int kBauds[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                   4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (int code = 0; code < SERLINE_BAUD_COUNT; ++code) {
    ASSERT_EQ(serline_set_line(kPort, code, SERLINE_DATA_8), SERLINE_OK) << code;
    EXPECT_EQ(GetOutputSpeed(pty_.keeper()), kBauds[code]) << code;
  }
  // Later settings keep a custom speed.
  ASSERT_EQ(serline_set_line(kPort, 11, SERLINE_DATA_7 | SERLINE_PARITY_EVEN), SERLINE_OK);
  ASSERT_EQ(serline_set_flow(kPort, SERLINE_FLOW_XONXOFF), SERLINE_OK);
  EXPECT_EQ(GetOutputSpeed(pty_.keeper()), 7200);
}

TEST_F(OpenPortTest, EveryModeIsTakenOnThePty) {
  // A pty keeps no character size or parity: each mode is asked from 8 bits without parity at
  // the same speed, so that size and parity are all that the call would change.
  const int parities[] = {SERLINE_PARITY_NONE, SERLINE_PARITY_ODD, SERLINE_PARITY_EVEN, SERLINE_PARITY_MARK,
                          SERLINE_PARITY_SPACE};
  for (int parity : parities)
    for (int data = SERLINE_DATA_5; data <= SERLINE_DATA_8; ++data)
      for (int stop : {SERLINE_STOP_1, SERLINE_STOP_2}) {
        const int mode = parity | stop | data;
        ASSERT_EQ(serline_set_line(kPort, 12, SERLINE_DATA_8), SERLINE_OK) << mode;
        EXPECT_EQ(serline_set_line(kPort, 12, mode), SERLINE_OK) << mode;
        termios now{};
        ASSERT_EQ(tcgetattr(pty_.keeper(), &now), 0);
        EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600)) << mode;
        EXPECT_EQ(now.c_cflag & CSTOPB, stop != 0 ? CSTOPB : 0u) << mode;
      }
  // A speed asked with a mode still reaches the pty.
  ASSERT_EQ(serline_set_line(kPort, 14, SERLINE_DATA_7 | SERLINE_PARITY_EVEN), SERLINE_OK);
  EXPECT_EQ(GetOutputSpeed(pty_.keeper()), 38400);
}

TEST_F(SerlineTest, LineAndFlowSettingsPerCode) {
  auto device = std::make_shared<ScriptedDevice>();
  UseLineDevice(device);
  PtyPair pty(home_, kPort);
  ASSERT_EQ(serline_open(kPort), SERLINE_OK);

  struct Case {
    int mode;
    tcflag_t cflag;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
  };
  const Case cases[] = {
      {SERLINE_DATA_5, CS5},
      {SERLINE_DATA_6 | SERLINE_STOP_2, CS6 | CSTOPB},
      {SERLINE_DATA_7 | SERLINE_PARITY_EVEN, CS7 | PARENB},
      {SERLINE_DATA_7 | SERLINE_PARITY_ODD, CS7 | PARENB | PARODD},
      {SERLINE_DATA_8 | SERLINE_PARITY_MARK, CS8 | PARENB | PARODD | CMSPAR},
      {SERLINE_DATA_8 | SERLINE_PARITY_SPACE | SERLINE_STOP_2, CS8 | PARENB | CMSPAR | CSTOPB},
      {SERLINE_DATA_8, CS8},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(serline_set_line(kPort, 14, c.mode), SERLINE_OK) << c.mode;
    const termios set = device->last_set();
    EXPECT_EQ(set.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << c.mode;
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B38400));
    EXPECT_EQ(device->last_custom_speed(), 0);
  }
  ASSERT_EQ(serline_set_line(kPort, 11, SERLINE_DATA_8), SERLINE_OK);
  EXPECT_EQ(device->last_custom_speed(), 7200);

  for (int bad_baud : {-1, 20, 99}) EXPECT_EQ(serline_set_line(kPort, bad_baud, 3), SERLINE_ERR_PARAM) << bad_baud;
  for (int bad_mode : {0x10, 0x20, 0x30, 0x40, 0x13, -1})
    EXPECT_EQ(serline_set_line(kPort, 12, bad_mode), SERLINE_ERR_PARAM) << bad_mode;

  const std::pair<int, std::pair<tcflag_t, tcflag_t>> flows[] = {
      {0x00, {0, 0}},
      {SERLINE_FLOW_RTSCTS, {CRTSCTS, 0}},
      {SERLINE_FLOW_XONXOFF, {0, IXON | IXOFF}},
      {SERLINE_FLOW_RTSCTS | SERLINE_FLOW_XONXOFF, {CRTSCTS, IXON | IXOFF}},
  };
  for (const auto& [bits, flags] : flows) {
    ASSERT_EQ(serline_set_flow(kPort, bits), SERLINE_OK) << bits;
    const termios set = device->last_set();
    EXPECT_EQ(set.c_cflag & CRTSCTS, flags.first) << bits;
    EXPECT_EQ(set.c_iflag & (IXON | IXOFF | IXANY), flags.second) << bits;
  }
  EXPECT_EQ(serline_set_flow(kPort, 0x10), SERLINE_ERR_PARAM);

  device->refuse_rtscts = true;
  EXPECT_EQ(serline_set_flow(kPort, SERLINE_FLOW_RTSCTS), SERLINE_ERR_HW_FLOW);
  EXPECT_EQ(serline_set_flow(kPort, SERLINE_FLOW_XONXOFF), SERLINE_OK);
}

TEST_F(OpenPortTest, PtyHasNoModemLines) {
  EXPECT_EQ(serline_set_dtr(kPort, 1), SERLINE_OK);
  EXPECT_EQ(serline_set_rts(kPort, 0), SERLINE_OK);
  EXPECT_EQ(serline_get_line_status(kPort), 0);
  EXPECT_EQ(serline_send_break(kPort, 2), SERLINE_OK);
  // The pty keeps RTS/CTS in its settings, so it is taken.
  EXPECT_EQ(serline_set_flow(kPort, SERLINE_FLOW_RTSCTS), SERLINE_OK);
}

TEST_F(OpenPortTest, WriteTimeout) {
  int value = -1;
  ASSERT_EQ(serline_get_write_timeout(kPort, &value), SERLINE_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(serline_set_write_timeout(kPort, 100), SERLINE_OK);
  ASSERT_EQ(serline_get_write_timeout(kPort, &value), SERLINE_OK);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(serline_set_write_timeout(kPort, -5), SERLINE_ERR_PARAM);
  EXPECT_EQ(serline_get_write_timeout(kPort, nullptr), SERLINE_ERR_PARAM);

  // The peer reads nothing: the pty fills and the write gives up after its time-out.
  std::vector<char> lots(4 << 20, 'x');
  const auto start = Clock::now();
  const int written = serline_write(kPort, lots.data(), static_cast<int>(lots.size()));
  const auto took = Clock::now() - start;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(lots.size()));
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 2s);
}

TEST_F(OpenPortTest, AbortAndCloseWakeAnUnlimitedWrite) {
  std::vector<char> lots(4 << 20, 'x');
  for (bool by_close : {false, true}) {
    auto writing = std::async(std::launch::async, [&] {
      return serline_write(kPort, lots.data(), static_cast<int>(lots.size()));
    });
    EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout) << by_close;
    if (by_close)
      ASSERT_EQ(serline_close(kPort), SERLINE_OK);
    else
      ASSERT_EQ(serline_abort_write(kPort), SERLINE_OK);
    ASSERT_EQ(writing.wait_for(2s), std::future_status::ready) << by_close;
    const int written = writing.get();
    EXPECT_GE(written, 0) << by_close;
    EXPECT_LT(written, static_cast<int>(lots.size())) << by_close;
    if (!by_close) {
      ASSERT_EQ(serline_flush(kPort, SERLINE_FLUSH_BOTH), SERLINE_OK);
    }
  }
}

TEST_F(OpenPortTest, AnAbortBeforeAWriteDoesNotStopIt) {
  ASSERT_EQ(serline_abort_write(kPort), SERLINE_OK);
  ASSERT_EQ(serline_abort_read(kPort), SERLINE_OK);
  EXPECT_EQ(serline_write(kPort, "abc", 3), 3);
}

TEST_F(OpenPortTest, ALostDeviceReadsNegative) {
  pty_.Kill();
  EXPECT_EQ(WaitReadable(kPort, -1, 2000), 1);
  char buffer[40];
  errno = 0;
  EXPECT_EQ(serline_read(kPort, buffer, sizeof buffer), SERLINE_ERR_SYSTEM);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(serline_close(kPort), SERLINE_OK);
}

TEST_F(OpenPortTest, WaitReadableEndsOnTheWakeFd) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  kit::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  EXPECT_EQ(WaitReadable(kPort, read_end.get(), 20), 0);
  ASSERT_EQ(write(write_end.get(), "s", 1), 1);
  EXPECT_EQ(WaitReadable(kPort, read_end.get(), -1), 0);
  auto waiting = std::async(std::launch::async, [] { return WaitReadable(kPort, -1, -1); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(WriteAll(pty_.peer(), "x", 1));
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 1);
}

TEST_F(OpenPortTest, TransferReadsWaitAndAbortsEndThem) {
  using namespace io;
  char buffer[64];
  uint64_t mark = AbortMark(kPort);
  auto start = Clock::now();
  IoResult result = ReadWait(kPort, buffer, sizeof buffer, 100, mark);
  EXPECT_EQ(result.status, IoStatus::kTimedOut);
  EXPECT_GE(Clock::now() - start, 90ms);

  ASSERT_TRUE(WriteAll(pty_.peer(), "hello", 5));
  result = ReadWait(kPort, buffer, sizeof buffer, 2000, mark);
  ASSERT_EQ(result.status, IoStatus::kDone);
  EXPECT_EQ(std::string(buffer, result.count), "hello");

  // A stop pressed between two waits still ends the next one.
  ASSERT_EQ(serline_abort_read(kPort), SERLINE_OK);
  EXPECT_TRUE(Aborted(kPort, mark));
  EXPECT_EQ(ReadWait(kPort, buffer, sizeof buffer, -1, mark).status, IoStatus::kAborted);
  EXPECT_EQ(WriteWait(kPort, "x", 1, -1, mark).status, IoStatus::kAborted);

  // And one that comes while waiting wakes it.
  mark = AbortMark(kPort);
  auto waiting = std::async(std::launch::async, [&] { return ReadWait(kPort, buffer, sizeof buffer, -1, mark); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  ASSERT_EQ(serline_abort_write(kPort), SERLINE_OK);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get().status, IoStatus::kAborted);

  mark = AbortMark(kPort);
  result = WriteWait(kPort, "0123456789", 10, 1000, mark);
  EXPECT_EQ(result.status, IoStatus::kDone);
  EXPECT_EQ(result.count, 10u);
  EXPECT_EQ(DrainWait(kPort, 1000, mark), IoStatus::kDone);
  EXPECT_EQ(ReadExactly(pty_.peer(), buffer, 10, 2s), 10u);

  ASSERT_EQ(serline_close(kPort), SERLINE_OK);
  EXPECT_EQ(ReadWait(kPort, buffer, sizeof buffer, 0, mark).status, IoStatus::kNotOpen);
}

// A wait without an end whose poll fails for good (not EINTR) ends with the port's error, errno
// telling; it spun before, and no abort could reach it while the polls failed.
TEST_F(OpenPortTest, AWaitWhosePollFailsEndsWithTheError) {
  struct Result {
    int result;  // the call's own
    int error;
  };
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"a transfer's read",
       [] {
         char buffer[64];
         io::IoResult r = io::ReadWait(kPort, buffer, sizeof buffer, -1, io::AbortMark(kPort));
         return r.status == io::IoStatus::kLost ? -1 : 0;
       }},
      {"the terminal's wait", [] { return WaitReadable(kPort, -1, -1) == SERLINE_ERR_SYSTEM ? -1 : 0; }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    auto waiting = std::async(std::launch::async, [&call = call] {
      t_failing_polls = 100000;
      t_poll_error = ENOMEM;
      Result r{call(), errno};
      t_failing_polls = 0;
      return r;
    });
    const bool ended = waiting.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still waiting";
    if (!ended) serline_abort_read(kPort);  // it spun until its failing polls were used up
    const Result r = waiting.get();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, ENOMEM);
  }
}

// What a stopped transfer still writes waits with kIgnoreAborts: stops repeated meanwhile (as the
// program repeats them) wake it, and it waits on for its data, its time-out or the close.
TEST_F(OpenPortTest, WaitsThatIgnoreAbortsEndOnlyOnTheirOwn) {
  using namespace io;
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done) {
      serline_abort_read(kPort);
      std::this_thread::sleep_for(5ms);
    }
  });
  char buffer[64];
  auto start = Clock::now();
  EXPECT_EQ(ReadWait(kPort, buffer, sizeof buffer, 300, kIgnoreAborts).status, IoStatus::kTimedOut);
  EXPECT_GE(Clock::now() - start, 290ms);
  EXPECT_EQ(DrainWait(kPort, 300, kIgnoreAborts), IoStatus::kDone);
  IoResult result = WriteWait(kPort, "cancel", 6, 1000, kIgnoreAborts);
  EXPECT_EQ(result.status, IoStatus::kDone);
  EXPECT_EQ(ReadExactly(pty_.peer(), buffer, 6, 2s), 6u);
  auto reading = std::async(std::launch::async, [&] { return ReadWait(kPort, buffer, sizeof buffer, 5000, kIgnoreAborts); });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(WriteAll(pty_.peer(), "bye", 3));
  result = reading.get();
  EXPECT_EQ(result.status, IoStatus::kDone);
  EXPECT_EQ(std::string(buffer, result.count), "bye");
  reading = std::async(std::launch::async, [&] { return ReadWait(kPort, buffer, sizeof buffer, -1, kIgnoreAborts); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(serline_close(kPort), SERLINE_OK);  // no ASSERT: the stopper must be joined
  EXPECT_EQ(reading.get().status, IoStatus::kNotOpen);
  done = true;
  stopper.join();
}

TEST_F(OpenPortTest, CallsFromManyThreadsWhileThePortClosesAndReopens) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      char buffer[40];
      while (!stop) {
        if (i % 2 == 0) {
          serline_set_write_timeout(kPort, 20);  // a full pty must not hold the thread
          serline_write(kPort, "ping", 4);
          serline_read(kPort, buffer, sizeof buffer);
        } else {
          serline_get_line_status(kPort);
          WaitReadable(kPort, -1, 5);
        }
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(serline_close(kPort), SERLINE_OK);
    EXPECT_EQ(serline_open(kPort), SERLINE_OK);  // no ASSERT: the threads must be joined
    char drain[4096];
    while (read(pty_.peer(), drain, sizeof drain) > 0) {
    }
  }
  stop = true;
  EXPECT_EQ(serline_close(kPort), SERLINE_OK);  // wakes a write that still waits
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace serline::testing
