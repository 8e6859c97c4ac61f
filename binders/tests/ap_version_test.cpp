#include "binders/ap_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using binders::FindApVersionMarker;
using binders::ParseApVersion;

TEST(ParseApVersion, ReadsHexPartsAsScanfWould) {
  struct Case {
    const char* text;
    uint32_t version;
  };
  for (const Case& c : {Case{"1.2.3.4", 0x01020304}, Case{"1.2", 0x01020000},
                        Case{"a.B.c.D", 0x0A0B0C0D}, Case{"zz", 0}, Case{"", 0},
                        Case{" 1. 2.3.4", 0x01020304}, Case{"0x10.0X2.0.0", 0x10020000},
                        Case{"1.2x.3.4", 0x01020000},
                        // Parts are not masked: one above 0xFF spills into its neighbour.
                        Case{"0.1ff.0.0", 0x01FF0000}, Case{"1.0.0.100", 0x01000100}}) {
    EXPECT_EQ(ParseApVersion(c.text), c.version) << c.text;
  }
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(FindApVersionMarker, FollowsTheScanExactly) {
  struct Case {
    std::string content;
    bool found;
    uint32_t version;
  };
  const uint32_t kUnchanged = 0xDEADBEEF;
  for (const Case& c : {
           Case{"xxSDK User AP V2.10.0.0 rest", true, 0x02100000},
           Case{"SDK User AP V1.2.3.4", true, 0x01020304},
           // After a mismatch the byte is not tried again as the marker's first byte.
           Case{"SSDK User AP V1.0.0.0", false, kUnchanged},
           Case{"SDK User AP SDK User AP V3.0.0.0", false, kUnchanged},
           Case{"SDK User AP V", true, 0},  // nothing after the marker
           // Only 20 bytes after the marker are read.
           Case{"SDK User AP V" + std::string(17, ' ') + "1.2.3.4", true, 0x01020000},
           Case{"no marker", false, kUnchanged},
       }) {
    uint32_t version = kUnchanged;
    EXPECT_EQ(FindApVersionMarker(Bytes(c.content), version), c.found) << c.content;
    EXPECT_EQ(version, c.version) << c.content;
  }
}

}  // namespace
