// The debug console as a process of its own: where its program is found, and its start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kConsoleProgram[] = "tracedesk";
inline constexpr int kDebugPort = 8000;

// The program's path: in own_dir first, then in each absolute entry of path_list (a PATH value;
// relative and empty entries, which would name the current directory, are passed over). Only a
// regular file that may be executed counts. Nothing when none is found.
std::optional<std::string> FindConsoleProgram(const std::string& own_dir, const char* path_list);

// The console's arguments for a module address (network order): the program name, "-I<dotted>",
// "-P8000", "-F1".
std::vector<std::string> ConsoleArguments(uint32_t address);

// Starts the program with the arguments, without a shell, in a process group of its own (so that
// it outlives this program and its terminal's signals to it). The child's pid, or the error
// number.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};
Spawned SpawnConsole(const std::string& program, const std::vector<std::string>& arguments);
