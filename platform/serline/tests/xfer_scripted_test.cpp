// Sessions that the real peers do not send on a good line, played byte by byte by the test:
// malformed Kermit packets, batches that end without a file, lost bytes, unanswered endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_peer.h"
#include "xfer_fixture.h"

namespace serline::test {
namespace {

using serline::testing::ReadExactly;
using serline::testing::WriteAll;

constexpr uint8_t kEot = 0x04, kAck = 0x06, kNak = 0x15;

// The next byte from our side, or -1 after `ms`.
int NextByte(int fd, int ms = 5000) {
  uint8_t c;
  return ReadExactly(fd, &c, 1, std::chrono::milliseconds(ms)) == 1 ? c : -1;
}

bool Write(int fd, const std::vector<uint8_t>& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

class Scripted : public Transfer {
 protected:
  // An XModem-CRC receive into `path`, running while the test plays the sender.
  std::future<int32_t> ReceiveXmodemCrc(const std::string& path) {
    return std::async(std::launch::async, [this, path] {
      return serline_receive_file_xmodem_crc(kPort, path.c_str(), nullptr, 27);
    });
  }
  std::future<int32_t> ReceiveKermit() {
    return std::async(std::launch::async, [this] {
      return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
  }
  // Plays a YModem receiver for a send of one 128-byte block, up to its EOT: block 0 and block
  // 1 asked for and acknowledged; `block` holds block 1.
  void TakeYmodemBlocks(int fd, std::vector<uint8_t>& block) {
    block.resize(133);
    for (int n = 0; n <= 1; ++n) {
      ASSERT_TRUE(Write(fd, {'C'}));
      ASSERT_EQ(ReadExactly(fd, block.data(), block.size(), std::chrono::seconds(5)), block.size());
      EXPECT_EQ(block[1], n);
      ASSERT_TRUE(Write(fd, {kAck}));
    }
  }
  // A YModem send of one block on a new line, played up to its EOT and stopped there; the EOT is
  // then acknowledged.
  void StopYmodemAfterTheEot(std::future<int32_t>& send) {
    WriteFile(ours + "/y.bin", TestBytes(100, 6));
    NewLine();
    int fd = pty->peer();
    send = std::async(std::launch::async, [this] {
      return serline_send_file_ymodem(kPort, (ours + "/y.bin").c_str(), nullptr, 27);
    });
    std::vector<uint8_t> block;
    ASSERT_NO_FATAL_FAILURE(TakeYmodemBlocks(fd, block));
    ASSERT_EQ(NextByte(fd), kEot);
    serline_abort_write(kPort);
    ASSERT_TRUE(Write(fd, {kAck}));
  }
  // The result of a call that must end by itself within `limit`; one still running then is
  // stopped, and the test fails.
  int32_t EndsWithin(std::future<int32_t>& call, std::chrono::seconds limit) {
    const bool ended = call.wait_for(limit) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still running after " << limit.count() << " s";
    if (!ended) {
      serline_abort_read(kPort);
      serline_abort_write(kPort);
    }
    return call.get();
  }
  // Plays a Kermit receiver's answer to our send-init.
  static void TakeKermitSendInit(int fd) {
    auto init = ReadKermitPacket(fd, 5000);
    ASSERT_TRUE(init && init->type == 'S');
    ASSERT_TRUE(Write(fd, KermitPacket('Y', 0, KermitSendInit())));
  }
  // Plays an XModem sender's end of a file: the EOT (with `behind` in the same write), doubted by
  // our NAK, and again.
  static void EndXmodemFile(int fd, const std::string& behind = "") {
    std::vector<uint8_t> eot = {kEot};
    eot.insert(eot.end(), behind.begin(), behind.end());
    for (uint8_t answer : {kNak, kAck}) {
      ASSERT_TRUE(Write(fd, eot));
      EXPECT_EQ(NextByte(fd), answer);
      eot.resize(1);
    }
  }
  // Sends one packet as the sender and returns the type of our answer (0 for none).
  char Exchange(char type, int seq, const std::string& data) {
    if (!Write(pty->peer(), KermitPacket(type, seq, data))) return 0;
    auto reply = ReadKermitPacket(pty->peer(), 5000);
    return reply ? reply->type : 0;
  }
};

TEST_F(Scripted, KermitMalformedLengthsAndCountsAreProtocolErrors) {
  struct Case {
    const char* what;
    char type;
    std::string data;
  };
  const Case cases[] = {
      {"attribute length below blank", 'A', std::string("#\x1e", 2)},
      {"size attribute length below blank", 'A', std::string("1\x1f" "5", 3)},
      {"repeat count below blank in data", 'D', std::string("~\x1fx", 3)},
      {"repeat count below blank in a name", 'F', std::string("~\x10" "a", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    auto receive = ReceiveKermit();
    ASSERT_EQ(Exchange('S', 0, KermitSendInit()), 'Y');
    int seq = 1;
    if (c.type != 'F') {
      ASSERT_EQ(Exchange('F', seq++, "a.bin"), 'Y');
    }
    EXPECT_EQ(Exchange(c.type, seq, c.data), 'E');
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(receive.get(), SERLINE_XFER_ERROR);
    EXPECT_TRUE(ListDir(ours).empty());
  }
}

TEST_F(Scripted, KermitBatchWithoutACompleteFileIsNotReceived) {
  struct Step {
    char type;
    std::string data;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // after the send-init; the last one draws `last_answer`
    char last_answer;
    int32_t result;
    std::vector<std::string> kept;  // only what a Z closed
  };
  const Case cases[] = {
      {"no file", {{'B', ""}}, 'Y', SERLINE_XFER_REMOTE_ABORT, {}},
      {"a file never closed", {{'F', "a.bin"}, {'B', ""}}, 'E', SERLINE_XFER_ERROR, {}},
      {"data never closed", {{'F', "a.bin"}, {'D', "abc"}, {'B', ""}}, 'E', SERLINE_XFER_ERROR, {}},
      {"one closed, one not",
       {{'F', "a.bin"}, {'D', "abc"}, {'Z', ""}, {'F', "b.bin"}, {'D', "def"}, {'B', ""}},
       'E', SERLINE_XFER_ERROR, {"a.bin"}},
      {"the next file before a Z", {{'F', "a.bin"}, {'D', "abc"}, {'F', "b.bin"}}, 'E', SERLINE_XFER_ERROR, {}},
      {"the next file before a Z, after one closed",
       {{'F', "a.bin"}, {'D', "abc"}, {'Z', ""}, {'F', "b.bin"}, {'D', "def"}, {'F', "c.bin"}},
       'E', SERLINE_XFER_ERROR, {"a.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    auto receive = ReceiveKermit();
    ASSERT_EQ(Exchange('S', 0, KermitSendInit()), 'Y');
    for (size_t i = 0; i + 1 < c.steps.size(); ++i)
      ASSERT_EQ(Exchange(c.steps[i].type, static_cast<int>(i) + 1, c.steps[i].data), 'Y');
    EXPECT_EQ(Exchange(c.steps.back().type, static_cast<int>(c.steps.size()), c.steps.back().data), c.last_answer);
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(receive.get(), c.result);
    EXPECT_EQ(ListDir(ours), c.kept);
  }
}

// A 'Z' with 'D' gives one file up: it is dropped, the batch goes on, and the call does not
// report the batch as received whole; the name buffer holds the last file kept.
TEST_F(Scripted, KermitFileTheSenderGivesUpIsDroppedAndTheBatchGoesOn) {
  struct Case {
    const char* what;
    std::vector<std::pair<char, std::string>> steps;  // after the send-init, before the B
    std::vector<std::string> kept;
    const char* name;
  };
  const Case cases[] = {
      {"the first given up",
       {{'F', "a.bin"}, {'D', "abc"}, {'Z', "D"}, {'F', "b.bin"}, {'D', "def"}, {'Z', ""}}, {"b.bin"}, "b.bin"},
      {"the last given up",
       {{'F', "a.bin"}, {'D', "abc"}, {'Z', ""}, {'F', "b.bin"}, {'D', "def"}, {'Z', "D"}}, {"a.bin"}, "a.bin"},
      {"the only one given up", {{'F', "a.bin"}, {'D', "abc"}, {'Z', "D"}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    std::strcpy(name, "");  // as the caller empties it
    NewLine();
    auto receive = ReceiveKermit();
    ASSERT_EQ(Exchange('S', 0, KermitSendInit()), 'Y');
    int seq = 1;
    for (const auto& [type, data] : c.steps) ASSERT_EQ(Exchange(type, seq++, data), 'Y') << type << data;
    EXPECT_EQ(Exchange('B', seq, ""), 'Y');
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
    EXPECT_EQ(ListDir(ours), c.kept);
    for (const std::string& kept : c.kept) EXPECT_EQ(ReadFile(ours + "/" + kept).size(), 3u);
    EXPECT_STREQ(name, c.name);
  }
}

// A receiver without long packets takes names of 91 characters (the data of a short packet with
// the type 1 check): a longer one is not cut, the send fails before any data.
TEST_F(Scripted, KermitSendOfANameThatNoPacketHoldsFailsBeforeAnyData) {
  std::string digits;
  while (digits.size() < 100) digits += "0123456789";
  struct Case {
    std::string name;
    bool fits;
  };
  const Case cases[] = {
      {digits.substr(0, 91), true},
      {digits.substr(0, 92), false},
      {digits.substr(0, 90) + "#", false},  // prefixed: two characters in the packet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(ours);
    ours = MakeTempDir();
    WriteFile(ours + "/" + c.name, TestBytes(500, 2));
    NewLine();
    int fd = pty->peer();
    auto send = std::async(std::launch::async, [&] {
      return serline_send_file_kermit(kPort, (ours + "/" + c.name).c_str(), nullptr, 27);
    });
    // Every packet is acknowledged, until the end of the batch or an error packet.
    std::string types, sent_name;
    for (std::optional<KermitReply> p; (p = ReadKermitPacket(fd, 5000));) {
      types += p->type;
      if (p->type == 'E') break;
      if (p->type == 'F') sent_name = p->data.substr(0, p->data.size() - 1);
      ASSERT_TRUE(Write(fd, KermitPacket('Y', p->seq, p->type == 'S' ? KermitSendInit() : "")));
      if (p->type == 'B') break;
    }
    ASSERT_EQ(send.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    if (c.fits) {
      EXPECT_EQ(send.get(), 0);
      EXPECT_EQ(types.substr(0, 2), "SF");
      EXPECT_EQ(sent_name, c.name);
    } else {
      EXPECT_EQ(send.get(), SERLINE_XFER_ERROR);
      EXPECT_EQ(types, "SE");
    }
  }
}

TEST_F(Scripted, YmodemEmptyBatchIsNoFile) {
  NewLine();
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
  });
  ASSERT_TRUE(AwaitByte(pty->peer(), 'C', 5000));
  ASSERT_TRUE(Write(pty->peer(), YmodemBlock(0, {})));
  EXPECT_TRUE(AwaitByte(pty->peer(), kAck, 5000));
  EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
  EXPECT_TRUE(ListDir(ours).empty());
  EXPECT_STREQ(name, "");
}

// A byte lost at a block's start, or a noise 0x04 between blocks: the 0x04 that comes first is
// doubted, so the sender repeats the block and the file arrives whole; also when our NAK was lost
// on the way and the sender still waits for an answer to the block. Noise behind the sender's
// first EOT is dropped with it, and none of the damage reaches the terminal: after the call it
// reads what the far side writes next (its shell's prompt), and only that.
TEST_F(Scripted, XmodemLostByteIsNeverTheEnd) {
  auto data = TestBytes(4 * 128, 3);
  auto payload = [&](int n) {
    return std::vector<uint8_t>(data.begin() + (n - 1) * 128, data.begin() + n * 128);
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> damaged_block4;  // each copy answered with NAK
    bool nak_lost;
    std::string behind_eot = {};  // in the same write as the first EOT
  };
  std::vector<uint8_t> lost_soh = YmodemBlock(4, payload(4));
  lost_soh.erase(lost_soh.begin());  // its block number 0x04 comes first
  std::vector<uint8_t> noise = YmodemBlock(4, payload(4));
  noise.insert(noise.begin(), kEot);
  std::vector<uint8_t> noise_then_0x04 = {0x55, 0xAA};  // a 0x04 after skipped bytes
  noise_then_0x04.insert(noise_then_0x04.end(), lost_soh.begin(), lost_soh.end());
  const Case cases[] = {{"lost SOH", {lost_soh}, false},
                        {"noise 0x04", {noise}, false},
                        {"lost SOH, NAK lost", {lost_soh}, true},
                        {"noise 0x04, NAK lost", {noise}, true},
                        {"lost SOH twice", {lost_soh, lost_soh}, false},
                        {"noise 0x04, then lost SOH", {noise, lost_soh}, false},
                        {"lost SOH, then a 0x04 after noise", {lost_soh, noise_then_0x04}, false},
                        {"noise behind the first EOT", {}, false, "\x55\xAA noise"}};
  const std::string prompt = "\r\nfar$ ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    int fd = pty->peer();
    std::string path = ours + "/got";
    auto receive = ReceiveXmodemCrc(path);
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(Write(fd, YmodemBlock(static_cast<uint8_t>(n), payload(n))));
      ASSERT_EQ(NextByte(fd), kAck);
    }
    for (const std::vector<uint8_t>& copy : c.damaged_block4) {
      ASSERT_TRUE(Write(fd, copy));
      EXPECT_EQ(NextByte(fd), kNak);
    }
    if (c.nak_lost) {
      EXPECT_EQ(NextByte(fd), kNak);  // asked again on the quiet line
    }
    ASSERT_TRUE(Write(fd, YmodemBlock(4, payload(4))));
    EXPECT_EQ(NextByte(fd), kAck);
    EndXmodemFile(fd, c.behind_eot);
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ReadFile(path), data);
    ASSERT_TRUE(Write(fd, std::vector<uint8_t>(prompt.begin(), prompt.end())));
    EXPECT_EQ(TerminalReads(prompt, std::chrono::seconds(5)), prompt);
  }
}

// A sender one answer ahead (sx after a second 'C' of ours made it repeat block 1) takes our ACK
// of its last block for the answer to its EOT and leaves. The EOT that our NAK doubted was the
// end: the line stays quiet after it, and the file is taken (a YModem batch goes on). What the
// far side writes once the sender has left (its shell's prompt), right behind the EOT or while
// we still doubt it, is the terminal's: after the call serline_read gets it, and only it.
TEST_F(Scripted, XmodemSenderThatLeftAfterItsFirstEotEndsTheFile) {
  serline_set_transfer_timeouts(500, 3000);
  auto data = TestBytes(128, 5);
  const std::string prompt = "\r\nfar$ ";
  enum class Prompt { kAfterTheCall, kBehindTheEot, kInTheQuietWaits };
  struct Case {
    const char* what;
    bool ymodem;
    Prompt prompt;
  };
  const Case cases[] = {
      {"xmodem", false, Prompt::kAfterTheCall},
      {"xmodem, the prompt right behind the EOT", false, Prompt::kBehindTheEot},
      {"xmodem, the prompt during the quiet waits", false, Prompt::kInTheQuietWaits},
      {"ymodem", true, Prompt::kAfterTheCall},
  };
  const std::vector<uint8_t> prompt_bytes(prompt.begin(), prompt.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    int fd = pty->peer();
    std::string path = ours + "/got";
    auto receive = std::async(std::launch::async, [&] {
      return c.ymodem ? serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27)
                      : serline_receive_file_xmodem_crc(kPort, path.c_str(), nullptr, 27);
    });
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    if (c.ymodem) {
      std::string info = "got";
      info += '\0';
      info += "128";
      ASSERT_TRUE(Write(fd, YmodemBlock(0, std::vector<uint8_t>(info.begin(), info.end()))));
      ASSERT_EQ(NextByte(fd), kAck);
      ASSERT_EQ(NextByte(fd), 'C');
    }
    ASSERT_TRUE(Write(fd, YmodemBlock(1, data)));
    ASSERT_EQ(NextByte(fd), kAck);
    std::vector<uint8_t> eot = {kEot};
    if (c.prompt == Prompt::kBehindTheEot) eot.insert(eot.end(), prompt_bytes.begin(), prompt_bytes.end());
    ASSERT_TRUE(Write(fd, eot));
    EXPECT_EQ(NextByte(fd), kNak);
    // The sender is gone: nothing more comes from it. The NAK goes out again while a sender could
    // still be waiting for it; then the ACK, for a sender that waits for that.
    int repeated = 0, answer;
    if (c.prompt == Prompt::kInTheQuietWaits) {
      ASSERT_EQ(NextByte(fd), kNak);  // the first quiet wait
      ++repeated;
      ASSERT_TRUE(Write(fd, prompt_bytes));
    }
    while ((answer = NextByte(fd, 2000)) == kNak) ++repeated;
    EXPECT_EQ(answer, kAck);
    EXPECT_GE(repeated, 1);
    if (c.ymodem) {
      EXPECT_TRUE(AwaitByte(fd, 'C', 2000));
      ASSERT_TRUE(Write(fd, YmodemBlock(0, {})));
      EXPECT_EQ(NextByte(fd), kAck);
    }
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ReadFile(path), data);
    if (c.prompt == Prompt::kAfterTheCall) {
      ASSERT_TRUE(Write(fd, prompt_bytes));
    }
    EXPECT_EQ(TerminalReads(prompt, std::chrono::seconds(5)), prompt);
  }
}

// A YModem sender one answer ahead took our ACK of its last block for the answer to its EOT, and
// answers our NAK of that EOT with its next block 0. Once the announced size arrived, that block
// ends the file and the batch goes on with it; before that, the file is incomplete.
TEST_F(Scripted, YmodemNextHeaderInPlaceOfTheRepeatedEot) {
  auto data = TestBytes(128, 6);
  auto header = [](const std::string& name, int size) {
    std::string info = name + '\0' + std::to_string(size);
    return YmodemBlock(0, std::vector<uint8_t>(info.begin(), info.end()));
  };
  struct Case {
    const char* what;
    int announced;
    bool next_file;
    int32_t result;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"the batch's end", 128, false, 0, {"a"}},
      {"the next file", 128, true, 0, {"a", "b"}},
      {"a file short of its size", 200, false, SERLINE_XFER_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    int fd = pty->peer();
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    ASSERT_TRUE(Write(fd, header("a", c.announced)));
    ASSERT_EQ(NextByte(fd), kAck);
    ASSERT_EQ(NextByte(fd), 'C');
    ASSERT_TRUE(Write(fd, YmodemBlock(1, data)));
    ASSERT_EQ(NextByte(fd), kAck);
    ASSERT_TRUE(Write(fd, {kEot}));
    ASSERT_EQ(NextByte(fd), kNak);
    if (c.next_file) {
      ASSERT_TRUE(Write(fd, header("b", 128)));
      ASSERT_EQ(NextByte(fd), kAck);
      ASSERT_EQ(NextByte(fd), 'C');
      ASSERT_TRUE(Write(fd, YmodemBlock(1, data)));
      ASSERT_EQ(NextByte(fd), kAck);
      for (uint8_t answer : {kNak, kAck}) {
        ASSERT_TRUE(Write(fd, {kEot}));
        ASSERT_EQ(NextByte(fd), answer);
      }
      ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    }
    ASSERT_TRUE(Write(fd, YmodemBlock(0, {})));
    if (c.result == 0) {
      EXPECT_EQ(NextByte(fd), kAck);
    }
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(receive.get(), c.result);
    auto kept = ListDir(ours);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    for (const std::string& name : kept) EXPECT_EQ(ReadFile(ours + "/" + name), data);
  }
}

// A YModem sender two answers ahead at a file's end writes the next header right behind its EOT
// (our NAK of the doubted EOT drops it with whatever follows the 0x04) and goes on with the next
// file's block 1. Numbered one below the block due, with other bytes than the block taken, it is
// no repeat: the receive fails, and the next file's blocks never land in this one.
TEST_F(Scripted, YmodemSenderTwoAnswersAheadIsALostStep) {
  const auto a = TestBytes(128, 21);
  auto b = TestBytes(256, 22);
  std::reverse(b.begin(), b.end());  // its first block other than a's
  auto header = [](const std::string& name, size_t size) {
    std::string info = name + '\0' + std::to_string(size);
    return YmodemBlock(0, std::vector<uint8_t>(info.begin(), info.end()));
  };
  auto part = [&](int n) { return std::vector<uint8_t>(b.begin() + (n - 1) * 128, b.begin() + n * 128); };
  NewLine();
  const int fd = pty->peer();
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
  });
  ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
  ASSERT_TRUE(Write(fd, header("a", a.size())));
  ASSERT_EQ(NextByte(fd), kAck);
  ASSERT_EQ(NextByte(fd), 'C');
  ASSERT_TRUE(Write(fd, YmodemBlock(1, a)));
  ASSERT_EQ(NextByte(fd), kAck);
  std::vector<uint8_t> ahead = {kEot};
  const auto next_header = header("b", b.size());
  ahead.insert(ahead.end(), next_header.begin(), next_header.end());
  ASSERT_TRUE(Write(fd, ahead));
  ASSERT_EQ(NextByte(fd), kNak);
  ASSERT_TRUE(Write(fd, YmodemBlock(1, part(1))));
  EXPECT_NE(NextByte(fd), kAck) << "the next file's block 1 taken for a repeat";
  // Its block 2 would go into this file.
  ASSERT_TRUE(Write(fd, YmodemBlock(2, part(2))));
  if (receive.wait_for(std::chrono::seconds(20)) != std::future_status::ready) serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_ERROR);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// A burst took the SOH of a block that the sender writes again after our NAK, and nothing in the
// block could start one: it is read as noise. The sender waits for our answer: the NAK goes out
// once the line has been quiet for a second, as rx does, not at the end of the whole wait.
TEST_F(Scripted, AnXmodemBlockWithoutItsSohIsAskedForOnceTheLineIsQuiet) {
  serline_set_transfer_timeouts(10000, 30000);
  // Block 3's data and check without a byte that starts a block, an EOT or a cancel.
  auto starts_nothing = [](const std::vector<uint8_t>& block) {
    return std::none_of(block.begin() + 1, block.end(), [](uint8_t c) { return c == 0x01 || c == 0x02 || c == 0x04 || c == 0x18; });
  };
  std::vector<uint8_t> third;
  for (unsigned seed = 30; third.empty() || !starts_nothing(YmodemBlock(3, third)); ++seed) {
    third = TestBytes(256 + 128, seed);
    third.erase(third.begin(), third.begin() + 256);  // past the run of every byte value
    for (uint8_t& c : third) c = static_cast<uint8_t>(0x20 + c % 0x5F);
  }
  const auto one_two = TestBytes(256, 31);
  std::vector<uint8_t> data = one_two;
  data.insert(data.end(), third.begin(), third.end());
  NewLine();
  const int fd = pty->peer();
  const std::string path = ours + "/got";
  auto receive = ReceiveXmodemCrc(path);
  ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(Write(fd, YmodemBlock(static_cast<uint8_t>(n), {data.begin() + (n - 1) * 128, data.begin() + n * 128})));
    ASSERT_EQ(NextByte(fd), kAck);
  }
  std::vector<uint8_t> damaged = YmodemBlock(3, third);
  damaged[70] ^= 0x40;
  ASSERT_TRUE(Write(fd, damaged));
  ASSERT_EQ(NextByte(fd), kNak);
  damaged = YmodemBlock(3, third);
  damaged[0] ^= 0x80;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(Write(fd, damaged));
  EXPECT_EQ(NextByte(fd, 12000), kNak);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << "asked again only at the wait's end";
  ASSERT_TRUE(Write(fd, YmodemBlock(3, third)));
  EXPECT_EQ(NextByte(fd), kAck);
  EndXmodemFile(fd);
  EXPECT_EQ(receive.get(), 0);
  EXPECT_EQ(ReadFile(path), data);
}

// A sender that gives up right behind a bad block: its cancel comes while we drop the rest of the
// block before we ask again, and ends the receive there.
TEST_F(Scripted, AnXmodemCancelBehindABadBlockEndsTheReceive) {
  NewLine();
  const int fd = pty->peer();
  auto receive = ReceiveXmodemCrc(ours + "/got");
  ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
  std::vector<uint8_t> bad = YmodemBlock(1, TestBytes(128, 23));
  bad[60] ^= 0x01;
  bad.insert(bad.end(), 8, 0x18);
  ASSERT_TRUE(Write(fd, bad));
  ASSERT_EQ(receive.wait_for(std::chrono::seconds(8)), std::future_status::ready) << "the cancel went unheard";
  EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// After the NAK of a doubted EOT, three quiet waits in a row end the file: a damaged block between
// them starts the count again.
TEST_F(Scripted, XmodemDoubtedEotEndsOnlyAfterThreeQuietWaitsInARow) {
  serline_set_transfer_timeouts(400, 10000);
  auto data = TestBytes(128, 8);
  NewLine();
  int fd = pty->peer();
  std::string path = ours + "/got";
  auto receive = ReceiveXmodemCrc(path);
  ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
  ASSERT_TRUE(Write(fd, YmodemBlock(1, data)));
  ASSERT_EQ(NextByte(fd), kAck);
  ASSERT_TRUE(Write(fd, {kEot}));
  ASSERT_EQ(NextByte(fd), kNak);
  ASSERT_EQ(NextByte(fd), kNak);  // the first quiet wait
  std::vector<uint8_t> damaged = YmodemBlock(2, data);
  damaged[50] ^= 0x01;
  ASSERT_TRUE(Write(fd, damaged));
  ASSERT_EQ(NextByte(fd), kNak);
  int repeated = 0, answer;
  while ((answer = NextByte(fd, 2000)) == kNak) ++repeated;
  EXPECT_EQ(answer, kAck);
  EXPECT_EQ(repeated, 2);  // two quiet waits ask again, the third ends the file
  EXPECT_EQ(receive.get(), 0);
  EXPECT_EQ(ReadFile(path), data);
}

// A block 0 is told by what it holds: the file's own header again is a repeat, another one the
// next file's header; where a data block 0 is due (the 256th, of a file that grew past the size
// it announced) it is data. The file keeps the size it announced.
TEST_F(Scripted, YmodemBlockZeroIsTakenForWhatItHolds) {
  auto header = [](const std::string& name, int size) {
    std::string info = name + '\0' + (size >= 0 ? std::to_string(size) : std::string());
    return YmodemBlock(0, std::vector<uint8_t>(info.begin(), info.end()));
  };
  auto start = [&] {
    NewLine();
    return std::async(std::launch::async, [&] {
      return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
  };
  auto end_file = [&](int fd) {  // EOT doubted, EOT again
    for (uint8_t answer : {kNak, kAck}) {
      ASSERT_TRUE(Write(fd, {kEot}));
      ASSERT_EQ(NextByte(fd), answer);
    }
  };
  {
    SCOPED_TRACE("a file that grew to 300 blocks after it announced 200");
    RemoveTree(ours);
    ours = MakeTempDir();
    auto receive = start();
    int fd = pty->peer();
    const auto data = TestBytes(300 * 1024, 9);
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    ASSERT_TRUE(Write(fd, header("log", 200 * 1024)));
    ASSERT_EQ(NextByte(fd), kAck);
    ASSERT_EQ(NextByte(fd), 'C');
    for (int n = 1; n <= 300; ++n) {
      std::vector<uint8_t> part(data.begin() + (n - 1) * 1024, data.begin() + n * 1024);
      ASSERT_TRUE(Write(fd, YmodemBlock(static_cast<uint8_t>(n), part)));
      ASSERT_EQ(NextByte(fd), kAck) << "block " << n;
    }
    end_file(fd);
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    ASSERT_TRUE(Write(fd, YmodemBlock(0, {})));
    EXPECT_EQ(NextByte(fd), kAck);
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{"log"});
    EXPECT_EQ(ReadFile(ours + "/log"), std::vector<uint8_t>(data.begin(), data.begin() + 200 * 1024));
  }
  // An empty file, then a sender one answer ahead: the next header comes in place of the
  // repeated EOT.
  for (bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "an empty file, sizes announced" : "an empty file, no sizes");
    RemoveTree(ours);
    ours = MakeTempDir();
    auto receive = start();
    int fd = pty->peer();
    const auto five = TestBytes(5, 10);
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    ASSERT_TRUE(Write(fd, header("a.bin", sizes ? 0 : -1)));
    ASSERT_EQ(NextByte(fd), kAck);
    ASSERT_EQ(NextByte(fd), 'C');
    ASSERT_TRUE(Write(fd, {kEot}));
    ASSERT_EQ(NextByte(fd), kNak);
    ASSERT_TRUE(Write(fd, header("b.bin", sizes ? 5 : -1)));
    ASSERT_EQ(NextByte(fd), kAck);
    ASSERT_EQ(NextByte(fd), 'C');
    ASSERT_TRUE(Write(fd, YmodemBlock(1, five)));
    ASSERT_EQ(NextByte(fd), kAck);
    end_file(fd);
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    ASSERT_TRUE(Write(fd, YmodemBlock(0, {})));
    EXPECT_EQ(NextByte(fd), kAck);
    EXPECT_EQ(receive.get(), 0);
    auto kept = ListDir(ours);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(ReadFile(ours + "/a.bin"), std::vector<uint8_t>{});
    std::vector<uint8_t> b = ReadFile(ours + "/b.bin");
    if (!sizes && b.size() == 128) b.resize(5);  // without a size the padding stays
    EXPECT_EQ(b, five);
  }
}

// Past 255 blocks a data block is numbered 0 again. A repeat of the last block taken (its ACK
// was lost: the sender sends it again) is a repeat whatever its number, also block 256; and once
// a file's announced bytes are all in, a block 0 other than its header that follows its EOT is
// the next file's header, also where block 256 would be due (a sender one answer ahead sends it
// in place of the EOT's copy).
TEST_F(Scripted, YmodemBlockZeroOnceMore) {
  auto header = [](const std::string& name, int64_t size) {
    std::string info = name + '\0' + (size >= 0 ? std::to_string(size) : std::string());
    return YmodemBlock(0, std::vector<uint8_t>(info.begin(), info.end()));
  };
  struct Case {
    const char* what;
    int blocks;     // 1K blocks of the first file
    bool announce;  // its size in its header
    int repeated;   // the block that goes out twice, 0 none
    bool ahead;     // the next file's header in place of the EOT's copy
  };
  const Case cases[] = {
      {"block 256 twice, size announced", 300, true, 256, false},
      {"block 256 twice, no size", 300, false, 256, false},
      {"block 255 twice, size announced", 300, true, 255, false},
      {"block 255 twice, no size", 300, false, 255, false},
      {"255 blocks, then the next header in place of the EOT's copy", 255, true, 0, true},
      {"254 blocks, then the next header in place of the EOT's copy", 254, true, 0, true},
  };
  const auto five = TestBytes(5, 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    const int fd = pty->peer();
    const auto data = TestBytes(static_cast<size_t>(c.blocks) * 1024, 14);
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    auto end_file = [&] {  // EOT doubted, EOT again
      for (uint8_t answer : {kNak, kAck}) {
        ASSERT_TRUE(Write(fd, {kEot}));
        ASSERT_EQ(NextByte(fd), answer);
      }
    };
    auto play = [&] {
      ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
      ASSERT_TRUE(Write(fd, header("a.bin", c.announce ? static_cast<int64_t>(data.size()) : -1)));
      ASSERT_EQ(NextByte(fd), kAck);
      ASSERT_EQ(NextByte(fd), 'C');
      for (int n = 1; n <= c.blocks; ++n) {
        std::vector<uint8_t> part(data.begin() + (n - 1) * 1024, data.begin() + n * 1024);
        for (int copy = 0; copy < (n == c.repeated ? 2 : 1); ++copy) {
          ASSERT_TRUE(Write(fd, YmodemBlock(static_cast<uint8_t>(n), part)));
          ASSERT_EQ(NextByte(fd), kAck) << "block " << n << ", copy " << copy + 1;
        }
      }
      if (c.ahead) {
        ASSERT_TRUE(Write(fd, {kEot}));
        ASSERT_EQ(NextByte(fd), kNak);
        ASSERT_TRUE(Write(fd, header("b.bin", 5)));
        ASSERT_EQ(NextByte(fd), kAck);
        ASSERT_EQ(NextByte(fd), 'C');
        ASSERT_TRUE(Write(fd, YmodemBlock(1, five)));
        ASSERT_EQ(NextByte(fd), kAck);
      }
      end_file();
      ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
      ASSERT_TRUE(Write(fd, YmodemBlock(0, {})));
      EXPECT_EQ(NextByte(fd), kAck);
    };
    play();
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ListDir(ours), c.ahead ? (std::vector<std::string>{"a.bin", "b.bin"}) : std::vector<std::string>{"a.bin"});
    EXPECT_EQ(ReadFile(ours + "/a.bin"), data);
    if (c.ahead) {
      EXPECT_EQ(ReadFile(ours + "/b.bin"), five);
    }
  }
}

// rb leaves as soon as it sees the closing block, and its answer can be lost on the way: once
// every file was acknowledged to its EOT the send has done its work. The closing block goes out
// only when asked for (a receiver that left would find it on its shell's command line).
TEST_F(Scripted, YmodemSendEndsWhenTheClosingBlockGoesUnanswered) {
  serline_set_transfer_timeouts(500, 3000);
  auto data = TestBytes(100, 4);
  WriteFile(ours + "/y.bin", data);
  struct Case {
    const char* what;
    std::vector<uint8_t> asks;  // the receiver's words: 'C' before the closing block, then NAKs
    int closing;                // closing blocks that go out
  };
  const Case cases[] = {
      {"never asked for", {}, 0},
      {"asked for once, then a quiet line", {'C'}, 1},
      {"asked for again by a NAK", {'C', kNak}, 2},
      {"asked for again and again", {'C', kNak, kNak, kNak, kNak}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    int fd = pty->peer();
    auto send = std::async(std::launch::async, [&] {
      return serline_send_file_ymodem(kPort, (ours + "/y.bin").c_str(), nullptr, 27);
    });
    std::vector<uint8_t> block;
    ASSERT_NO_FATAL_FAILURE(TakeYmodemBlocks(fd, block));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 3));
    for (uint8_t answer : {kNak, kAck}) {
      ASSERT_EQ(NextByte(fd), kEot);
      ASSERT_TRUE(Write(fd, {answer}));
    }
    size_t asked = 0;
    if (asked < c.asks.size()) {
      ASSERT_TRUE(Write(fd, {c.asks[asked++]}));
    }
    int closing = 0;
    while (ReadExactly(fd, block.data(), block.size(), std::chrono::seconds(2)) == block.size()) {
      EXPECT_EQ(block, YmodemBlock(0, {}));
      ++closing;
      if (asked < c.asks.size()) {
        ASSERT_TRUE(Write(fd, {c.asks[asked++]}));
      }
    }
    ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(send.get(), 0);
    EXPECT_EQ(closing, c.closing);
  }
}

// rb after the EOT's answer: what arrives first it drops when it asks for the next header; the
// cancel's tail that comes after it is a bad header, and rb then drops what comes until the line
// was quiet for a second, a copy of the cancel too, and asks once more. A YModem send stopped
// there sends its cancel again each time rb asks, until rb answers with a cancel of its own.
TEST_F(Scripted, AYmodemStopAfterTheEotRepeatsTheCancelWhileTheReceiverAsks) {
  constexpr uint8_t kCan = 0x18;
  std::future<int32_t> send;
  ASSERT_NO_FATAL_FAILURE(StopYmodemAfterTheEot(send));
  int fd = pty->peer();
  // The cancel's CANs are dropped with the request for the next header.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(NextByte(fd), kCan);
  ASSERT_TRUE(Write(fd, {'C'}));
  // Its tail is a bad header: everything up to a second of quiet is dropped.
  ASSERT_EQ(NextByte(fd), 0x08);
  int dropped = 0;
  while (NextByte(fd, 1000) >= 0) ++dropped;
  EXPECT_GE(dropped, 10) << "the cancel went out again when the request came";
  ASSERT_TRUE(Write(fd, {'C'}));
  ASSERT_EQ(NextByte(fd), kCan) << "no cancel after the receiver asked once more";
  ASSERT_EQ(NextByte(fd), kCan);
  std::vector<uint8_t> own(10, kCan);
  own.insert(own.end(), 10, 0x08);
  ASSERT_TRUE(Write(fd, own));
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(send.get(), SERLINE_XFER_USER_ABORT);
  // The receiver's own cancel ended the repeats: what follows is the rest of the last one.
  int after = 0;
  while (NextByte(fd, 500) >= 0) ++after;
  EXPECT_EQ(after, 8);
}

// The same stop with rb gone: the far terminal echoes what comes, as a tty does ("^X" for a CAN),
// and nobody asks again. The echo of our own cancel is no request: the cancel goes out once.
TEST_F(Scripted, AYmodemStopAfterTheEotSendsTheCancelOnceWhenOnlyItsEchoComesBack) {
  std::future<int32_t> send;
  ASSERT_NO_FATAL_FAILURE(StopYmodemAfterTheEot(send));
  int fd = pty->peer();
  std::vector<uint8_t> came;
  for (int c; (c = NextByte(fd, 4500)) >= 0;) {
    came.push_back(static_cast<uint8_t>(c));
    ASSERT_TRUE(c < 0x20 ? Write(fd, {'^', static_cast<uint8_t>(c ^ 0x40)}) : Write(fd, {static_cast<uint8_t>(c)}));
  }
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(send.get(), SERLINE_XFER_USER_ABORT);
  const std::string cancel = "\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08";
  EXPECT_EQ(std::string(came.begin(), came.end()), cancel);
}

// A silence limit as long as an int holds (no limit, in effect) lets a sender wait for the
// receiver's start as long as that, not for a single wait.
TEST_F(Scripted, AnXmodemSendWithoutASilenceLimitWaitsForItsStart) {
  serline_set_transfer_timeouts(300, INT_MAX);
  auto data = TestBytes(100, 5);
  WriteFile(ours + "/x.bin", data);
  NewLine();
  int fd = pty->peer();
  auto send = std::async(std::launch::async, [&] {
    return serline_send_file_xmodem_crc(kPort, (ours + "/x.bin").c_str(), nullptr, 27);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(Write(fd, {'C'}));
  std::vector<uint8_t> block(133);
  ASSERT_EQ(ReadExactly(fd, block.data(), block.size(), std::chrono::seconds(5)), block.size());
  EXPECT_EQ(block[1], 1);
  ASSERT_TRUE(Write(fd, {kAck}));
  ASSERT_EQ(NextByte(fd), kEot);
  ASSERT_TRUE(Write(fd, {kAck}));
  ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(send.get(), 0);
}

constexpr const char* kStatusLine = "status: link up, 21 frames queued, uptime 4711 s\r\n";

// A receiver that dies after its first block, on a line whose set speed makes each copy of a 1K
// block take 8.6 s: the copies' time on the line counts as its silence, so the send ends soon
// after the silence limit, not after ten copies or three limits of free line between them.
TEST_F(Scripted, AnXmodemReceiverThatDiedIsNoticedWithinTheSilenceLimitAndACopy) {
  serline_set_transfer_timeouts(500, 3000);
  WriteFile(ours + "/x.bin", TestBytes(3000, 6));
  NewLine();
  ASSERT_EQ(serline_set_line(kPort, 7, 0x03), 0);  // 1200 baud, 8N1
  int fd = pty->peer();
  const auto t0 = std::chrono::steady_clock::now();
  auto send = std::async(std::launch::async, [&] {
    return serline_send_file_xmodem_1kcrc(kPort, (ours + "/x.bin").c_str(), nullptr, 27);
  });
  ASSERT_TRUE(Write(fd, {'C'}));
  std::vector<uint8_t> block(1029);
  ASSERT_EQ(ReadExactly(fd, block.data(), block.size(), std::chrono::seconds(5)), block.size());
  // Dead from here on: what comes is read and dropped, nothing is answered.
  ASSERT_EQ(send.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(send.get(), SERLINE_XFER_TIMEOUT);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3 + 2 * 8.6 + 2);
}

// A device back at its console: a status line every 200 ms (or `line` every `period`), whatever
// it is sent (read and dropped), until it goes out of scope.
class Chatter {
 public:
  explicit Chatter(int fd, std::string line = kStatusLine,
                   std::chrono::milliseconds period = std::chrono::milliseconds(200))
      : line_(std::move(line)), period_(period), thread_([this, fd] { Run(fd); }) {}
  ~Chatter() {
    stop_ = true;
    thread_.join();
  }
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;

 private:
  void Run(int fd) {
    while (!stop_) {
      WriteAll(fd, line_.data(), line_.size());
      const auto next = std::chrono::steady_clock::now() + period_;
      uint8_t sink[4096];
      while (std::chrono::steady_clock::now() < next) ReadExactly(fd, sink, sizeof sink, std::chrono::milliseconds(20));
    }
  }
  const std::string line_;
  const std::chrono::milliseconds period_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A peer that talks but never answers: the sends once the receiver took their first block (or
// before it starts), the receives from the start. Every wait for an answer ends on time whatever
// arrives, the request or block goes out again and counts as an error: each ends with the time-out.
// So do a sender that repeats what was taken (the repeat is answered and counts as an error), and
// one that starts a block and then drips its bytes a little faster than a block's byte gap (the
// block takes no more than its own line time beyond the wait it started in).
TEST_F(Scripted, APeerThatTalksButNeverAnswersEndsTheTransfer) {
  WriteFile(ours + "/f.bin", TestBytes(3000, 11));
  const std::string file = ours + "/f.bin";
  auto take_block = [](int fd, size_t size) {  // the receiver's start, one block, its ACK
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(Write(fd, {'C'}));
    ASSERT_EQ(ReadExactly(fd, block.data(), block.size(), std::chrono::seconds(5)), block.size());
    ASSERT_TRUE(Write(fd, {kAck}));
  };
  auto started = [](int fd) { ASSERT_TRUE(AwaitByte(fd, 'C', 5000)); };
  auto starts_block = [](uint8_t header) {  // after the receiver's start, one byte of a block
    return [header](int fd) {
      ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
      ASSERT_TRUE(Write(fd, {header}));
    };
  };
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    std::function<void(int)> before;  // what the peer does before it only talks
    bool sending;
    int32_t result = SERLINE_XFER_TIMEOUT;
    std::string talk = kStatusLine;
    int period_ms = 200;
    int retry_ms = 500;
  };
  // A line that starts as a Kermit packet does and never ends as one.
  const std::string marks = std::string("\x01") + kStatusLine;
  const std::vector<uint8_t> first = YmodemBlock(1, TestBytes(128, 12));
  const std::string block1(first.begin(), first.end());
  auto xmodem_receive = [&] { return serline_receive_file_xmodem_crc(kPort, (ours + "/got").c_str(), nullptr, 27); };
  auto ymodem_receive = [&] { return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27); };
  const Case cases[] = {
      {"XModem-CRC send after block 1", [&] { return serline_send_file_xmodem_crc(kPort, file.c_str(), nullptr, 27); },
       [&](int fd) { take_block(fd, 133); }, true},
      {"XModem-CRC send, never started",
       [&] { return serline_send_file_xmodem_crc(kPort, file.c_str(), nullptr, 27); }, [](int) {}, true},
      {"YModem send after its header", [&] { return serline_send_file_ymodem(kPort, file.c_str(), nullptr, 27); },
       [&](int fd) { take_block(fd, 133); }, true},
      {"YModem send after block 1", [&] { return serline_send_file_ymodem(kPort, file.c_str(), nullptr, 27); },
       [&](int fd) {
         take_block(fd, 133);
         take_block(fd, 1029);
       },
       true},
      {"Kermit send after its send-init",
       [&] { return serline_send_file_kermit(kPort, file.c_str(), nullptr, 27); },
       TakeKermitSendInit,
       true},
      {"Kermit send after its send-init, a MARK in every line",
       [&] { return serline_send_file_kermit(kPort, file.c_str(), nullptr, 27); },
       TakeKermitSendInit,
       true, SERLINE_XFER_TIMEOUT, marks},
      {"ZModem send", [&] { return serline_send_file_zmodem(kPort, file.c_str(), nullptr, 27); }, [](int) {}, true},
      {"XModem-CRC receive",
       [&] { return serline_receive_file_xmodem_crc(kPort, (ours + "/got").c_str(), nullptr, 27); }, [](int) {},
       false},
      {"YModem receive", [&] { return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27); },
       [](int) {}, false},
      {"Kermit receive", [&] { return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27); },
       [](int) {}, false},
      {"Kermit receive, a MARK in every line",
       [&] { return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27); }, [](int) {}, false,
       SERLINE_XFER_TIMEOUT, marks},
      {"ZModem receive", [&] { return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27); },
       [](int) {}, false},
      {"XModem-CRC receive, block 1 again and again", xmodem_receive, started, false, SERLINE_XFER_TIMEOUT, block1,
       300},
      {"YModem receive, an EOT again and again", ymodem_receive, started, false, SERLINE_XFER_TIMEOUT, "\x04", 300},
      {"XModem-CRC receive, a block's SOH, then a byte every 0.9 s", xmodem_receive, starts_block(0x01), false,
       SERLINE_XFER_TIMEOUT, "x", 900, 1000},
      {"XModem-CRC receive, a block's STX, then a byte every 0.9 s", xmodem_receive, starts_block(0x02), false,
       SERLINE_XFER_TIMEOUT, "x", 900, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serline_set_transfer_timeouts(c.retry_ms, 3000);
    NewLine();
    int fd = pty->peer();
    auto call = std::async(std::launch::async, c.call);
    c.before(fd);
    Chatter chatter(fd, c.talk, std::chrono::milliseconds(c.period_ms));
    const bool ended = call.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still waiting after 25 s";
    if (!ended) {
      if (c.sending) serline_abort_write(kPort);
      else serline_abort_read(kPort);
    }
    EXPECT_EQ(call.get(), c.result);
  }
}

// A Kermit sender that never hears our answer repeats its packet: each repeat is answered again
// (our ACK may have been lost) and counts as an error, so one that repeats itself for ever ends
// the receive with the time-out, as the sender's own tries would end it.
TEST_F(Scripted, AKermitSenderThatRepeatsItselfEndsTheReceive) {
  serline_set_transfer_timeouts(1000, 3000);
  struct Case {
    const char* what;
    std::vector<std::pair<char, std::string>> before;  // from the send-init, each answered once
    std::pair<char, std::string> repeated;             // then again and again, every 200 ms
  };
  const std::pair<char, std::string> init = {'S', KermitSendInit()};
  const Case cases[] = {
      {"the send-init", {}, init},
      {"the file header", {init}, {'F', "a.bin"}},
      {"a data packet", {init, {'F', "a.bin"}}, {'D', "abc"}},
      {"the file's end", {init, {'F', "a.bin"}, {'D', "abc"}}, {'Z', ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    auto receive = ReceiveKermit();
    int seq = 0;
    for (const auto& [type, data] : c.before) ASSERT_EQ(Exchange(type, seq++, data), 'Y');
    const auto& [type, data] = c.repeated;
    ASSERT_EQ(Exchange(type, seq, data), 'Y');
    EXPECT_EQ(Exchange(type, seq, data), 'Y') << "a repeat is answered again";
    const std::vector<uint8_t> packet = KermitPacket(type, seq, data);
    Chatter repeats(pty->peer(), std::string(packet.begin(), packet.end()));
    EXPECT_EQ(EndsWithin(receive, std::chrono::seconds(25)), SERLINE_XFER_TIMEOUT);
  }
}

// A packet that has started may take its own line time at the set speed beyond the end of the
// wait it started in, and no more (before its length came, that of the longest packet we take): a
// far end that starts one and then sends a byte every 0.9 s, each within a second of the last,
// is asked again each time, and the transfer ends with the time-out within the silence limit and
// the error count's waits.
TEST_F(Scripted, AKermitPacketInProgressTakesNoMoreThanItsLineTime) {
  serline_set_transfer_timeouts(1000, 3000);
  WriteFile(ours + "/f.bin", TestBytes(3000, 12));
  const std::string file = ours + "/f.bin";
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    std::function<void(int)> before;
    std::vector<uint8_t> start;  // then one byte every 0.9 s
  };
  const Case cases[] = {
      {"receive, a MARK", [&] { return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27); },
       [](int) {}, {0x01}},
      {"receive, a long packet's header",
       [&] { return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27); }, [](int) {},
       KermitLongHeader('S', 0, 3000)},
      {"send after the send-init, a long packet's header",
       [&] { return serline_send_file_kermit(kPort, file.c_str(), nullptr, 27); }, TakeKermitSendInit,
       KermitLongHeader('Y', 1, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    const int fd = pty->peer();
    auto call = std::async(std::launch::async, c.call);
    c.before(fd);
    ASSERT_TRUE(Write(fd, c.start));
    Chatter bytes(fd, "x", std::chrono::milliseconds(900));
    EXPECT_EQ(EndsWithin(call, std::chrono::seconds(40)), SERLINE_XFER_TIMEOUT);
  }
}

// A receiver that keeps the TIME we offer waits that long for our next packet once it has
// answered, and then asks for it (its timer of whole seconds ends a little later). A sender whose
// packet's answer was lost waits longer than that: its copy must not cross that request, nor come
// after it.
TEST_F(Scripted, AKermitSenderOutwaitsAReceiverThatKeepsTheTimeWeOffer) {
  serline_set_transfer_timeouts(1000, 10000);
  WriteFile(ours + "/k.bin", TestBytes(100, 7));
  NewLine();
  ASSERT_EQ(serline_set_line(kPort, 16, 0x03), 0);  // 115200 baud, 8N1
  const int fd = pty->peer();
  auto send = std::async(std::launch::async, [&] {
    return serline_send_file_kermit(kPort, (ours + "/k.bin").c_str(), nullptr, 27);
  });
  auto init = ReadKermitPacket(fd, 5000);
  ASSERT_TRUE(init && init->type == 'S' && init->data.size() > 1);
  const int time_s = init->data[1] - 32;
  ASSERT_TRUE(Write(fd, KermitPacket('Y', 0, KermitSendInit())));
  auto header = ReadKermitPacket(fd, 5000);
  ASSERT_TRUE(header && header->type == 'F');
  // Its ACK was lost: the receiver asks for the next packet once its wait is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(time_s * 1000 + 200));
  ASSERT_TRUE(Write(fd, KermitPacket('N', 2, "")));
  // From the attributes on, each packet comes once, in turn.
  int next = 2;
  for (std::optional<KermitReply> p; (p = ReadKermitPacket(fd, 5000));) {
    EXPECT_EQ(p->seq, next++) << "a copy of '" << p->type << "' went out";
    ASSERT_TRUE(Write(fd, KermitPacket('Y', p->seq, "")));
    if (p->type == 'B') break;
  }
  EXPECT_EQ(EndsWithin(send, std::chrono::seconds(10)), 0);
}

// The far side's first output after a session (its shell's prompt as the peer program ends) may
// come right behind the peer's last packet and be read with it: it is the terminal's, and
// serline_read gets it after the call.
TEST_F(Scripted, WhatComesBehindAKermitPeersLastPacketIsTheTerminals) {
  WriteFile(ours + "/k.bin", TestBytes(100, 8));
  const std::string prompt = "\r\nexit 0, ready-$ ";
  struct Case {
    const char* what;
    bool sending;
    char until;  // the packet of ours that the peer answers last
    char answer;
    int32_t result;
  };
  const Case cases[] = {
      {"send, the answer to our B", true, 'B', 'Y', 0},
      {"send, the receiver's error packet", true, 'F', 'E', SERLINE_XFER_REMOTE_ABORT},
      {"receive, the sender's error packet", false, 0, 'E', SERLINE_XFER_REMOTE_ABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLine();
    const int fd = pty->peer();
    auto call = c.sending ? std::async(std::launch::async, [&] {
      return serline_send_file_kermit(kPort, (ours + "/k.bin").c_str(), nullptr, 27);
    })
                          : ReceiveKermit();
    std::vector<uint8_t> last;
    if (c.sending) {  // every packet of ours is answered, up to the last one
      for (std::optional<KermitReply> p; last.empty() && (p = ReadKermitPacket(fd, 5000));) {
        if (p->type == c.until) last = KermitPacket(c.answer, p->seq, "");
        else ASSERT_TRUE(Write(fd, KermitPacket('Y', p->seq, p->type == 'S' ? KermitSendInit() : "")));
      }
      ASSERT_FALSE(last.empty());
    } else {
      ASSERT_EQ(Exchange('S', 0, KermitSendInit()), 'Y');
      last = KermitPacket(c.answer, 1, "");
    }
    last.insert(last.end(), prompt.begin(), prompt.end());
    ASSERT_TRUE(Write(fd, last));
    EXPECT_EQ(EndsWithin(call, std::chrono::seconds(10)), c.result);
    const std::string seen = TerminalReads(prompt, std::chrono::seconds(5));
    EXPECT_NE(seen.find(prompt), std::string::npos) << "the terminal got " << seen.size() << " bytes";
  }
}

int Throw(int, int, int, int) { throw std::runtime_error("from the caller's callback"); }

// Whatever throws inside a transfer ends it as a failure on the caller's thread, without a file.
TEST_F(Scripted, AnExceptionInsideATransferIsAFailure) {
  NewLine();
  EXPECT_EQ(serline_receive_file_ascii(kPort, (ours + "/in").c_str(), Throw, 27, 30), SERLINE_XFER_ERROR);
  EXPECT_TRUE(ListDir(ours).empty());
}

}  // namespace
}  // namespace serline::test
