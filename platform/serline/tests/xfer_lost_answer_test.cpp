// Sends over a slow line whose receiver's answer to a block is damaged or lost on the way back,
// against the real receivers. Each case runs on a paced line of its own, all side by side: a 1K
// block takes 8.6 s at 1200 baud.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "slow_line_fixture.h"

namespace serline::test {
namespace {

using serline::testing::Damage;
using serline::testing::LineRelay;
using serline::testing::PtyPair;

// A COM port of its own on `port`, set to `baud`, whose far side a relay paces and damages on its
// way to a peer program run in `folder`.
class PacedLine {
 public:
  PacedLine(const serline::testing::ConfigHome& home, int port, int baud_code, int baud, Damage back,
            const std::string& command, const std::string& folder)
      : port_(port), line_(home, port), peer_pair_(home, port + 100) {
    EXPECT_EQ(serline_open(port), 0);
    EXPECT_EQ(serline_set_line(port, baud_code, k8N1), 0);
    relay_ = std::make_unique<LineRelay>(line_.peer(), peer_pair_.keeper(), Damage(), std::move(back));
    relay_->Pace(baud / 10);
    peer_ = std::make_unique<Peer>(command, peer_pair_.peer_link(), folder);
  }
  ~PacedLine() {
    peer_.reset();
    relay_.reset();
    serline_close(port_);
  }
  Peer& peer() { return *peer_; }

 private:
  int port_;
  PtyPair line_, peer_pair_;
  std::unique_ptr<LineRelay> relay_;
  std::unique_ptr<Peer> peer_;
};

class LostAnswer : public SlowLine {
 protected:
  // Sends two 1K blocks to rb and to rx -c at each speed (baud code, baud), the receiver's ACK of
  // block 1 turned into 0x04 or 0x46 or lost on the way back: each send gets the file through.
  void SendWithTheAckOfBlock1Damaged(const std::vector<std::pair<int, int>>& speeds);
};

void LostAnswer::SendWithTheAckOfBlock1Damaged(const std::vector<std::pair<int, int>>& speeds) {
  const std::vector<uint8_t> data = TestBytes(2048, 12);  // two 1K blocks
  WriteFile(ours + "/f.bin", data);
  struct Receiver {
    const char* command;
    PathCall send;
    const char* kept;
    uint64_t ack_from;  // the back stream's offset from which the first ACK is block 1's
  };
  const Receiver receivers[] = {
      {"rb -y", serline_send_file_ymodem, "f.bin", 3},  // 'C', ACK of the header, 'C', ACK
      {"rx -c got", serline_send_file_xmodem_1kcrc, "got", 1},
  };
  struct Fault {
    const char* what;
    Damage::Kind kind;
    uint8_t mask;
  };
  const Fault faults[] = {{"turned into 0x04", Damage::Kind::kFlip, 0x02},
                          {"turned into 0x46", Damage::Kind::kFlip, 0x40},
                          {"lost", Damage::Kind::kDrop, 0}};
  struct Row {
    std::string what;
    std::string folder;
    const Receiver* receiver;
    std::unique_ptr<PacedLine> line;
    std::future<int32_t> sent;
  };
  std::vector<Row> rows;
  int port = 10;
  for (auto [code, baud] : speeds) {
    for (const Receiver& r : receivers) {
      for (const Fault& f : faults) {
        Row row;
        row.what = std::string(r.command) + ", ACK of block 1 " + f.what + " at " + std::to_string(baud) + " baud";
        row.folder = MakeTempDir();
        row.receiver = &r;
        Damage back = Damage::At({{r.ack_from, f.kind, f.mask, 0x06}});
        row.line = std::make_unique<PacedLine>(home, port, code, baud, std::move(back), r.command, row.folder);
        const std::string path = ours + "/f.bin";
        row.sent = std::async(std::launch::async, [send = r.send, port, path] {
          return send(port, path.c_str(), nullptr, 27);
        });
        rows.push_back(std::move(row));
        ++port;
      }
    }
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.sent.get(), 0);
    EXPECT_EQ(row.line->peer().Wait(120), 0);
    std::vector<uint8_t> kept = ReadFile(row.folder + "/" + row.receiver->kept);
    if (kept.size() > data.size()) kept.resize(data.size());  // XModem's padding
    EXPECT_EQ(kept, data);
    row.line.reset();
    RemoveTree(row.folder);
  }
}

// With the shipped waits, at 1200 baud (where a 1K block crosses the line for longer than rb
// empties its input after a time-out) and at 9600: the copy of block 1 must not go out where the
// receiver's own wait for block 2 runs out (rb's meets our retry wait), nor behind a copy still
// crossing the line.
TEST_F(LostAnswer, ALostOrDamagedAckIsNoFailure) {
  serline_set_transfer_timeouts(0, 0);
  SendWithTheAckOfBlock1Damaged({{kBaud1200, 1200}, {kBaud9600, 9600}});
}

// A sender's wait that runs out with rb's (2.5 s, waited twice): rb asks for the copy while the
// one we sent then still crosses the line. The next copy waits for the line to be clear and
// quiet; queued behind the rest, it would feed rb's purge, and each copy after it too.
TEST_F(LostAnswer, ACopyAskedForWhileTheLastStillCrossesWaitsForAQuietLine) {
  serline_set_transfer_timeouts(2500, 40000);
  SendWithTheAckOfBlock1Damaged({{kBaud1200, 1200}});
}

}  // namespace
}  // namespace serline::test
