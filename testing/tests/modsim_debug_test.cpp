// The simulated modules' debug channel, read by a plain TCP client on the PC side.
#include "testing/modsim_debug.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "testing/testnet.h"

namespace modsim {
namespace {

using namespace std::chrono_literals;

// A blocking connect to the module's port 8000: the socket, or -errno.
kit::UniqueFd Connect(uint32_t address, int* error) {
  // *error is 0 or the positive errno, and the descriptor comes back in either case. A caller that
  // ignores the result closes the connection at once.
  kit::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDebugPort);
  to.sin_addr.s_addr = address;
  *error = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  return fd;
}

// What arrives within the wait; stops early at end of stream (*closed set).
std::string ReadFor(int fd, std::chrono::milliseconds wait, bool* closed, size_t want = SIZE_MAX) {
  std::string got;
  *closed = false;
  const auto until = std::chrono::steady_clock::now() + wait;
  // want ends the wait early but does not cap the result: the last recv can bring up to 4095 bytes
  // more. Polling in steps of 20 ms keeps the deadline in force while nothing arrives.
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset, where recv gives -1, counts as closed just like an orderly end.
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(buf, size_t(n));
  }
  return got;
}

// The order of the members matters: they are destroyed from the last to the first, so the server
// goes before the simulator it was made with, and both before the network.
class DebugChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<Simulator>(net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    module_ = sim_->AddModule(MakeModule(1, address_));
    debug_ = std::make_unique<DebugServer>(*sim_, net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(debug_->ok()) << debug_->error();
  }
  void SetRunning(bool running) {
    sim_->UpdateModule(module_, [&](Module& m) { m.config.settings.ap_running = running; });
  }

  testnet::TestNetwork net_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<DebugServer> debug_;
  const uint32_t address_ = testnet::InsideAddress(0);
  int module_ = -1;
};

TEST_F(DebugChannelTest, TextLeavesOnlyWhileTheApRunsAndTheStopClosesTheChannel) {
  SetRunning(false);
  int error = 0;
  kit::UniqueFd fd = Connect(address_, &error);
  ASSERT_EQ(error, 0) << "a module accepts before its AP runs";
  // connect succeeds once the kernel has queued the connection, which can be before the server has
  // taken it.
  ASSERT_TRUE(debug_->WaitForConnections(module_, 1, 2s));
  debug_->Send(module_, "hello\n");
  bool closed = false;
  EXPECT_EQ(ReadFor(fd.get(), 200ms, &closed), "");
  // All six bytes of "hello\n" are still held back.
  EXPECT_EQ(debug_->Pending(module_), 6u);

  SetRunning(true);
  EXPECT_EQ(ReadFor(fd.get(), 2s, &closed, 6), "hello\n");
  ASSERT_EQ(::send(fd.get(), "xy", 2, 0), 2);
  SetRunning(false);
  // Reading up to the end of the stream first makes sure that the log is looked at after the stop
  // has reached the channel.
  EXPECT_EQ(ReadFor(fd.get(), 2s, &closed), "");
  EXPECT_TRUE(closed) << "the AP's stop closes the channel";
  EXPECT_EQ(debug_->Log(module_).bytes_received, 2u);
  EXPECT_EQ(debug_->Log(module_).open, 0);
}

TEST_F(DebugChannelTest, RefuseAndListenAgainTakeEffectBeforeTheyReturn) {
  // A connect right after the call meets the new state, with no wait in between.
  for (int i = 0; i < 100; ++i) {
    // Many rounds give a late change of state more chances to show.
    int error = 0;
    debug_->Refuse(module_, true);
    Connect(address_, &error);
    ASSERT_EQ(error, ECONNREFUSED) << "round " << i;
    debug_->Refuse(module_, false);
    Connect(address_, &error);
    ASSERT_EQ(error, 0) << "round " << i;
  }
}

TEST_F(DebugChannelTest, CloseRefuseListenLaterAndFlood) {
  SetRunning(true);
  int error = 0;
  kit::UniqueFd first = Connect(address_, &error);
  ASSERT_EQ(error, 0);
  // Close comes only after the server knows the connection, or there might be nothing for it to
  // close yet.
  ASSERT_TRUE(debug_->WaitForConnections(module_, 1, 2s));
  debug_->Close(module_);
  bool closed = false;
  ReadFor(first.get(), 2s, &closed);
  EXPECT_TRUE(closed);

  debug_->Refuse(module_, true);
  std::this_thread::sleep_for(100ms);
  Connect(address_, &error);
  EXPECT_EQ(error, ECONNREFUSED);

  debug_->Refuse(module_, false);
  // Refusal is lifted first, so only the delay can refuse the connect after 100 ms. The second
  // sleep brings the total to at least 700 ms, past the 500.
  debug_->ListenAfter(module_, 500ms);
  std::this_thread::sleep_for(100ms);
  Connect(address_, &error);
  EXPECT_EQ(error, ECONNREFUSED) << "not listening yet";
  std::this_thread::sleep_for(600ms);
  kit::UniqueFd late = Connect(address_, &error);
  ASSERT_EQ(error, 0);

  debug_->Flood(module_, true);
  std::string flood = ReadFor(late.get(), 5s, &closed, 1 << 20);
  ASSERT_GE(flood.size(), size_t(1 << 20));
  EXPECT_EQ(flood.substr(0, 64), kFloodLine);
  // Byte 6400 is where the 101st line of 64 bytes begins, so a byte lost or added before it would
  // shift the text and fail the comparison.
  EXPECT_EQ(flood.substr(64 * 100, 64), kFloodLine);
}

}  // namespace
}  // namespace modsim
