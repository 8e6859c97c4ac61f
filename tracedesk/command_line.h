// The console's command line: "-I<address> -P<port> -F<mode>" anywhere in the argument text. The
// device manager starts the console with "tracedesk -I<address> -P8000 -F1".
#pragma once

#include <cstdint>
#include <string>

struct ConsoleCommandLine {
  // The texts as given; a value longer than its field fails its check instead of being cut.
  std::string address;  // at most 15 characters
  std::string port;     // at most 11
  std::string mode;     // at most 15
  uint32_t target = 0;  // the address, network order
  bool unicast = true;  // cleared by a -F value that reads as 0
};

inline constexpr size_t kAddressField = 15;
inline constexpr size_t kPortField = 11;
inline constexpr size_t kModeField = 15;
inline constexpr int kDebugPort = 8000;

// 0 when valid; -1 bad address, -2 bad port, -3 an unknown option letter (or a lone "-", or an
// over-long -F value). Options are "-" and a case-sensitive letter; the value runs to the next
// blank or the end; a later option of a letter replaces the earlier one.
int ParseCommandLine(const char* args, ConsoleCommandLine* out);

// The words after the program name joined with one blank: the argument text.
std::string JoinArguments(int argc, const char* const* argv);
