/*
 * Turns the console's argument text into address, port and mode. Options are collected first and
 * the values checked afterwards, so an option error is reported before a bad address or port.
 */
#include "command_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

int ParseCommandLine(const char* args, ConsoleCommandLine* out) {
  *out = ConsoleCommandLine{};
  const size_t length = std::strlen(args);
  for (size_t i = 0; i < length;) {
    if (args[i] != '-') {
      ++i;
      continue;
    }
    const char letter = i + 1 < length ? args[i + 1] : '\0';
    std::string* field = letter == 'I' ? &out->address
                         : letter == 'P' ? &out->port
                         : letter == 'F' ? &out->mode
                                         : nullptr;
    if (field == nullptr) return -3;
    size_t end = i + 2;
    while (end < length && args[end] != ' ') ++end;
    *field = std::string(args + i + 2, end - (i + 2));
    if (letter == 'F') {
      if (field->size() > kModeField) return -3;
      out->unicast = std::atol(field->c_str()) != 0;
    }
    i = end;
  }

  const std::string& a = out->address;
  if (a.size() > kAddressField) return -1;
  out->target = ::inet_addr(a.c_str());
  if (out->target == INADDR_NONE) return -1;
  if (!std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return -1;
  // inet_addr also takes short forms such as "10.5", so three dots are required.
  if (std::count(a.begin(), a.end(), '.') != 3) return -1;

  // Without -P the text is empty, atol gives 0 and the result is -2.
  if (out->port.size() > kPortField || std::atol(out->port.c_str()) != kDebugPort) return -2;
  return 0;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}
