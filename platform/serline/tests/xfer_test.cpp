// The transfer protocols against lrzsz over socat pty pairs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peer_fixture.h"
#include "xfer.h"

namespace serline::test {
namespace {

using namespace serline::xfer;

constexpr size_t kBig = 3 * 1024 * 1024;

// One socat pty pair with our end open as a channel.
struct Line {
  Line() : fd(OpenRaw(pty.a)), channel(fd) {}
  ~Line() { close(fd); }
  PtyPair pty;
  int fd;
  FdChannel channel;
};

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = MakeTempDir();
    theirs = MakeTempDir();
    SetTimeouts({2000, 10000});
  }
  void TearDown() override {
    RemoveTree(ours);
    RemoveTree(theirs);
    SetTimeouts({});
  }
  // A fresh line per transfer, so that nothing of one peer's session reaches the next.
  Channel& NewLine() {
    line = std::make_unique<Line>();
    EXPECT_TRUE(line->pty.ok() && line->fd >= 0);
    return line->channel;
  }
  // Runs a peer on the line's far end in the peer's folder.
  std::unique_ptr<Peer> Run(const std::string& command) {
    return std::make_unique<Peer>(command, line->pty.b, theirs);
  }

  std::unique_ptr<Line> line;
  std::string ours, theirs;
};

const size_t kSizes[] = {0, 1, 127, 128, 1023, 1024, kBig};

TEST_F(Transfer, XmodemSendToRx) {
  struct Case { XmodemKind kind; const char* rx; };
  for (Case c : {Case{XmodemKind::kCheckSum, "rx"}, Case{XmodemKind::kCrc, "rx -c"},
                 Case{XmodemKind::k1KCrc, "rx -c"}}) {
    for (size_t size : kSizes) {
      SCOPED_TRACE(std::string(c.rx) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size));
      WriteFile(ours + "/f.bin", data);
      unlink((theirs + "/got").c_str());
      Channel& channel = NewLine();
      auto peer = Run(std::string(c.rx) + " got");
      EXPECT_EQ(SendXmodem(channel, (ours + "/f.bin").c_str(), c.kind, nullptr), kOk);
      EXPECT_EQ(peer->Wait(), 0);
      auto got = ReadFile(theirs + "/got");
      // rx keeps the padding; the data must come first and be whole.
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_LT(got.size(), data.size() + 1024 + 1);
    }
  }
}

TEST_F(Transfer, XmodemReceiveFromSx) {
  struct Case { const char* sx; bool crc; };
  for (Case c : {Case{"sx", false}, Case{"sx", true}, Case{"sx -k", true}}) {
    for (size_t size : kSizes) {
      if (size == 0) continue;  // sx refuses to send an empty file
      SCOPED_TRACE(std::string(c.sx) + (c.crc ? " crc" : " sum") + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size) + 7);
      WriteFile(theirs + "/f.bin", data);
      Channel& channel = NewLine();
      auto peer = Run(std::string(c.sx) + " f.bin");
      EXPECT_EQ(ReceiveXmodem(channel, (ours + "/got").c_str(), c.crc, nullptr), kOk);
      EXPECT_EQ(peer->Wait(), 0);
      // XModem sends no size: the padding to the block stays.
      auto got = ReadFile(ours + "/got");
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_EQ(got.size() % 128, 0u);
      EXPECT_EQ(ListDir(ours), std::vector<std::string>{"got"});
    }
  }
}

TEST_F(Transfer, YmodemSendToRb) {
  for (size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    auto data = TestBytes(size, static_cast<unsigned>(size) + 3);
    std::string name = "y" + std::to_string(size) + ".bin";
    WriteFile(ours + "/" + name, data);
    Channel& channel = NewLine();
    auto peer = Run("rb");
    EXPECT_EQ(SendYmodem(channel, (ours + "/" + name).c_str(), nullptr), kOk);
    EXPECT_EQ(peer->Wait(), 0);
    EXPECT_EQ(ReadFile(theirs + "/" + name), data);
  }
}

TEST_F(Transfer, YmodemReceiveBatchFromSb) {
  std::vector<std::vector<uint8_t>> files;
  std::string names;
  for (size_t size : kSizes) {
    files.push_back(TestBytes(size, static_cast<unsigned>(size) + 5));
    WriteFile(theirs + "/s" + std::to_string(size), files.back());
    names += " s" + std::to_string(size);
  }
  Channel& channel = NewLine();
  auto peer = Run("sb" + names);
  char name[256] = "junk";
  EXPECT_EQ(ReceiveYmodem(channel, ours.c_str(), name, nullptr), kOk);
  EXPECT_EQ(peer->Wait(), 0);
  for (size_t i = 0; i < std::size(kSizes); ++i)
    EXPECT_EQ(ReadFile(ours + "/s" + std::to_string(kSizes[i])), files[i]) << kSizes[i];
  EXPECT_EQ(ListDir(ours).size(), std::size(kSizes));
  EXPECT_STREQ(name, ("s" + std::to_string(kBig)).c_str());
}

}  // namespace
}  // namespace serline::test
