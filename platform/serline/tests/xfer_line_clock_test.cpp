// Sends through a port whose device takes bytes faster than its set speed (a pty, as a USB or
// network-backed port does): the peer answers long before our bytes would have crossed a line
// at that speed. Its answer proves they crossed; a copy it asks for goes out at once, as between
// the peers themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "kermit_line_fixture.h"

namespace serline::test {
namespace {

using Clock = std::chrono::steady_clock;
using serline::testing::Damage;

// A bit of our stream turned over every so often, and nothing lost: every flip is answered by the
// receiver's request for a copy. C-Kermit asks at once; rx first drops what comes until its line
// was quiet for a second, so the pair sx to rx takes about a second a flip.
TEST_F(KermitSlowLine, CopiesAskedForOnAFastDeviceGoOutAtOnce) {
  struct Case {
    const char* what;
    int baud_code;  // the port's set speed; -1: its own
    bool kermit;    // to C-Kermit; else XModem-1K to rx
    size_t size;
    uint64_t flip_every;
    double limit_s;  // the peers' own pair takes a fraction of it
  };
  const Case cases[] = {
      {"Kermit, the port at its own speed", -1, true, 30000, 7000, 12},
      {"Kermit, the port set to 9600", kBaud9600, true, 30000, 7000, 12},
      {"XModem, the port at its own speed", -1, false, 40000, 5000, 20},
      {"XModem, the port set to 9600", kBaud9600, false, 40000, 5000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshFolders();
    const auto data = TestBytes(c.size, 35);
    WriteFile(ours + "/f.bin", data);
    NewLine();
    if (c.baud_code >= 0) {
      EXPECT_EQ(serline_set_line(kPort, c.baud_code, k8N1), 0);
    }
    const std::string line = RelayedLine(0, Damage::Every(c.flip_every));
    auto peer = c.kermit ? RunOn(line, kWays[1]) : std::make_unique<Peer>("rx -c got", line, theirs);
    const auto start = Clock::now();
    EXPECT_EQ(c.kermit ? Ours(kWays[1]) : serline_send_file_xmodem_1kcrc(kPort, (ours + "/f.bin").c_str(), nullptr, 27),
              0);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(peer->Wait(60), 0);
    std::vector<uint8_t> kept = ReadFile(theirs + (c.kermit ? "/f.bin" : "/got"));
    if (kept.size() > data.size()) kept.resize(data.size());  // XModem's padding
    EXPECT_EQ(kept, data);
    EXPECT_LT(took, c.limit_s) << relay->damaged() << " flips";
  }
}

}  // namespace
}  // namespace serline::test
