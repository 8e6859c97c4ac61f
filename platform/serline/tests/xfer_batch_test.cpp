// ZModem, YModem and Kermit sends and batch receives against lrzsz, gkermit and C-Kermit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xfer_fixture.h"

namespace serline::test {
namespace {

class Batch : public Transfer, public ::testing::WithParamInterface<int> {
 protected:
  // Reads pty, so NewLine() has to come first.
  BatchCase Case() { return BatchCases(pty->peer_link())[static_cast<size_t>(GetParam())]; }
};

TEST_P(Batch, SendEachSize) {
  NewLine();
  BatchCase c = Case();
  {
    for (size_t size : kSizes) {
      SCOPED_TRACE(std::string(c.protocol) + " size " + std::to_string(size));
      // The second argument follows the size (100 gives 103), so files differ in content as well
      // as length.
      auto data = TestBytes(size, static_cast<unsigned>(size) + 3);
      std::string file = "s" + std::to_string(size) + ".bin";
      WriteFile(ours + "/" + file, data);
      NewLine();
      auto peer = Run(c.receiver);
      EXPECT_EQ(c.send(kPort, (ours + "/" + file).c_str(), nullptr, 27), 0);
      // Waiting for the peer's exit before reading makes sure it has finished writing the file.
      EXPECT_EQ(peer->Wait(), 0);
      EXPECT_EQ(ReadFile(theirs + "/" + file), data);
    }
  }
}

TEST_P(Batch, ReceiveBatch) {
  NewLine();
  BatchCase c = Case();
  {
    std::vector<std::vector<uint8_t>> files;
    std::string list;
    for (size_t size : kSizes) {
      files.push_back(TestBytes(size, static_cast<unsigned>(size) + 5));
      WriteFile(theirs + "/r" + std::to_string(size), files.back());
      list += " r" + std::to_string(size);
    }
    NewLine();
    auto peer = Run(c.sender + list);
    // Filled beforehand, so that the last check passes only if the receive wrote a name.
    std::strcpy(name, "junk");
    EXPECT_EQ(c.receive(kPort, ours.c_str(), names, 1, nullptr, 27), 0);
    EXPECT_EQ(peer->Wait(), 0);
    for (size_t i = 0; i < std::size(kSizes); ++i)
      EXPECT_EQ(ReadFile(ours + "/r" + std::to_string(kSizes[i])), files[i]) << kSizes[i];
    // Catches extra files, such as a second copy stored under a ".1" name.
    EXPECT_EQ(ListDir(ours).size(), std::size(kSizes));
    // The one name slot ends up with the last file's name, so this holds only while kBig is the
    // last entry of kSizes.
    EXPECT_STREQ(name, ("r" + std::to_string(kBig)).c_str());
  }
}

// Range leaves out its upper bound: indexes 0 to 3, each of which must exist in BatchCases. The
// protocol becomes the test's name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Peers, Batch, ::testing::Range(0, 4), [](const auto& info) {
  return std::string(BatchCases("")[static_cast<size_t>(info.param)].protocol);
});

}  // namespace
}  // namespace serline::test
