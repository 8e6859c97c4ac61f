// The transfer calls against lrzsz, gkermit and ckermit over socat pty pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peer_fixture.h"
#include "pty_pair.h"
#include "serline/serline.h"
#include "serline/xfer_crc.h"

namespace serline::test {
namespace {

using serline::testing::ConfigHome;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 9;
constexpr size_t kBig = 3 * 1024 * 1024;
const size_t kSizes[] = {0, 1, 127, 128, 1023, 1024, kBig};

TEST(TransferChecks, StandardCheckValues) {
  const auto* text = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(Crc16Xmodem(text, 9), 0x31C3);
  EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(CrcKermit(text, 9), 0x2189);
  // Continuing a CRC gives the CRC of the whole.
  EXPECT_EQ(Crc32(text + 4, 5, Crc32(text, 4)), 0xCBF43926u);
  EXPECT_EQ(Crc16Xmodem(text + 4, 5, Crc16Xmodem(text, 4)), 0x31C3);
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = MakeTempDir();
    theirs = MakeTempDir();
    serline_set_transfer_timeouts(2000, 10000);
  }
  void TearDown() override {
    serline_close(kPort);
    RemoveTree(ours);
    RemoveTree(theirs);
    serline_set_transfer_timeouts(0, 0);
  }
  // A fresh line per transfer, so that nothing of one peer's session reaches the next.
  void NewLine(int port = kPort) {
    serline_close(port);
    auto& slot = port == kPort ? pty : pty2;
    slot.reset();
    slot = std::make_unique<serline::testing::PtyPair>(home, port);
    ASSERT_EQ(serline_open(port), 0);
  }
  // Runs a peer on the line's far end in the peer's folder.
  std::unique_ptr<Peer> Run(const std::string& command, int port = kPort) {
    // C-Kermit opens the line itself (-l) and wants its own terminal left alone.
    bool stdio = command.rfind("kermit ", 0) != 0;
    return std::make_unique<Peer>(command, (port == kPort ? pty : pty2)->peer_link(), theirs, stdio);
  }

  ConfigHome home;
  std::unique_ptr<serline::testing::PtyPair> pty, pty2;
  std::string ours, theirs;
  char name[SERLINE_NAME_SIZE] = "";
  char* names[1] = {name};
};

using FolderReceive = int32_t (*)(int, const char*, char**, int, SerlineProgress, int);
using PathCall = int32_t (*)(int, const char*, SerlineProgress, int);

TEST_F(Transfer, XmodemSendToRx) {
  struct Case { PathCall call; const char* rx; };
  for (Case c : {Case{serline_send_file_xmodem_checksum, "rx"}, Case{serline_send_file_xmodem_crc, "rx -c"},
                 Case{serline_send_file_xmodem_1kcrc, "rx -c"}}) {
    for (size_t size : kSizes) {
      SCOPED_TRACE(std::string(c.rx) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size));
      WriteFile(ours + "/f.bin", data);
      unlink((theirs + "/got").c_str());
      NewLine();
      auto peer = Run(std::string(c.rx) + " got");
      EXPECT_EQ(c.call(kPort, (ours + "/f.bin").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(), 0);
      // No size travels: the data comes first, then at most one block of padding.
      auto got = ReadFile(theirs + "/got");
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_LT(got.size(), data.size() + 1024 + 1);
    }
  }
}

TEST_F(Transfer, XmodemReceiveFromSx) {
  struct Case { const char* sx; PathCall call; };
  for (Case c : {Case{"sx", serline_receive_file_xmodem_checksum}, Case{"sx", serline_receive_file_xmodem_crc},
                 Case{"sx -k", serline_receive_file_xmodem_crc}}) {
    for (size_t size : kSizes) {
      if (size == 0) continue;  // sx sends no empty file
      SCOPED_TRACE(std::string(c.sx) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size) + 7);
      WriteFile(theirs + "/f.bin", data);
      NewLine();
      auto peer = Run(std::string(c.sx) + " f.bin");
      EXPECT_EQ(c.call(kPort, (ours + "/got").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(), 0);
      // The file as sent plus the 0x1A padding of its last block.
      auto got = ReadFile(ours + "/got");
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(data.size()), got.end(), [](uint8_t b) { return b == 0x1A; }));
      EXPECT_EQ(got.size() % 128, 0u);
      EXPECT_EQ(ListDir(ours), std::vector<std::string>{"got"});
    }
  }
}

// The peers that send to us with batches, and those that receive one file from us.
struct BatchCase {
  const char* protocol;
  PathCall send;
  std::string receiver;  // command run in the peer's folder
  FolderReceive receive;
  std::string sender;    // command to which the file names are appended
};

std::vector<BatchCase> BatchCases(const std::string& peer_tty) {
  std::string ckermit = "kermit -Y -l " + peer_tty + " -C 'set carrier-watch off,set flow none' -i";
  return {
      {"zmodem", serline_send_file_zmodem, "rz -y", serline_receive_file_zmodem, "sz"},
      {"ymodem", serline_send_file_ymodem, "rb -y", serline_receive_file_ymodem, "sb"},
      {"gkermit", serline_send_file_kermit, "gkermit -r", serline_receive_file_kermit, "gkermit -s"},
      {"ckermit", serline_send_file_kermit, ckermit + " -r", serline_receive_file_kermit, ckermit + " -s"},
  };
}

TEST_F(Transfer, SendEachSizeToPeers) {
  NewLine();
  for (const BatchCase& c : BatchCases(pty->peer_link())) {
    for (size_t size : kSizes) {
      SCOPED_TRACE(std::string(c.protocol) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size) + 3);
      std::string file = "s" + std::to_string(size) + ".bin";
      WriteFile(ours + "/" + file, data);
      NewLine();
      auto peer = Run(c.receiver);
      EXPECT_EQ(c.send(kPort, (ours + "/" + file).c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(), 0);
      EXPECT_EQ(ReadFile(theirs + "/" + file), data);
    }
  }
}

TEST_F(Transfer, ReceiveBatchesFromPeers) {
  NewLine();
  for (const BatchCase& c : BatchCases(pty->peer_link())) {
    SCOPED_TRACE(c.protocol);
    RemoveTree(ours);
    ours = MakeTempDir();
    std::vector<std::vector<uint8_t>> files;
    std::string list;
    for (size_t size : kSizes) {
      files.push_back(TestBytes(size, static_cast<unsigned>(size) + 5));
      WriteFile(theirs + "/r" + std::to_string(size), files.back());
      list += " r" + std::to_string(size);
    }
    NewLine();
    auto peer = Run(c.sender + list);
    std::strcpy(name, "junk");
    EXPECT_EQ(c.receive(kPort, ours.c_str(), names, 1, nullptr, 27), 0);
    EXPECT_EQ(peer->Wait(), 0);
    for (size_t i = 0; i < std::size(kSizes); ++i)
      EXPECT_EQ(ReadFile(ours + "/r" + std::to_string(kSizes[i])), files[i]) << kSizes[i];
    EXPECT_EQ(ListDir(ours).size(), std::size(kSizes));
    EXPECT_STREQ(name, ("r" + std::to_string(kBig)).c_str());
  }
}

}  // namespace
}  // namespace serline::test
