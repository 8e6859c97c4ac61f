// The command line as the device manager builds it and as a user may type it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

struct Case {
  const char* args;
  int result;
  bool unicast;
};

TEST(CommandLine, ParsesAsTheConsoleAlwaysHas) {
  const Case cases[] = {
      {"-I192.168.1.5 -P8000", 0, true},
      {"-I192.168.1.5 -P8000 -F1", 0, true},
      {"-I192.168.1.5 -P8000 -F0", 0, false},
      {"-I192.168.1.5 -P8000 -F", 0, false},         // an empty -F value counts as 0
      {"x -I10.0.0.1 y -P8000 z", 0, true},           // characters outside options are skipped
      {"-I1.1.1.1 -I192.168.1.5 -P8000", 0, true},    // a later option replaces the earlier
      {"-I192.168.1.5 -P8000 -f1", -3, true},         // letters are case-sensitive
      {"-I192.168.1.5 -P8000 -", -3, true},           // a lone "-" at the end
      {"-I192.168.1 -P8000", -1, true},               // two dots
      {"-I192.168.1.5x -P8000", -1, true},
      {"-I255.255.255.255 -P8000", -1, true},
      {"-I1.2.3 -P1", -1, true},                      // the address is checked first
      {"-I192.168.1.5 -P8001", -2, true},
      {"-I192.168.1.5", -2, true},
      {"-I192.168.1.5\t-P8000", -1, true},            // a tab does not end a value
      {"-I192.168.001.005 -P8000", 0, true},
      {"-I1192.168.100.100 -P8000", -1, true},        // 16 characters: over-long, never cut
      {"-I192.168.1.5 -P000000008000", -2, true},     // 12 characters
      {"-I192.168.1.5 -P8000 -F0000000000000001", -3, true},
  };
  for (const Case& c : cases) {
    ConsoleCommandLine line;
    EXPECT_EQ(ParseCommandLine(c.args, &line), c.result) << c.args;
    if (c.result == 0) {
      EXPECT_EQ(line.unicast, c.unicast) << c.args;
    }
  }
}

TEST(CommandLine, TargetIsTheAddressInNetworkOrder) {
  ConsoleCommandLine line;
  ASSERT_EQ(ParseCommandLine("-I10.77.1.2 -P8000 -F1", &line), 0);
  EXPECT_EQ(line.target, inet_addr("10.77.1.2"));
  EXPECT_EQ(line.address, "10.77.1.2");
}

TEST(CommandLine, ArgumentsAreJoinedWithOneBlank) {
  const char* argv[] = {"tracedesk", "-I10.77.1.2", "-P8000", "-F1"};
  EXPECT_EQ(JoinArguments(4, argv), "-I10.77.1.2 -P8000 -F1");
  EXPECT_EQ(JoinArguments(1, argv), "");
  // A value split over two words fails as the joined text does.
  const char* split[] = {"tracedesk", "-I", "10.77.1.2", "-P8000"};
  ConsoleCommandLine line;
  EXPECT_EQ(ParseCommandLine(JoinArguments(4, split).c_str(), &line), -1);
}

}  // namespace
