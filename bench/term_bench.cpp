// The terminal core against libvterm: seeded 64 MB streams, one of plain text lines and one heavy
// with escape sequences (cursor moves, attributes, erases, scroll region, insert and delete line),
// fed in 4 KB blocks to the recogniser and screen (80 x 24, VT100, change record taken per block,
// nothing painted) and to libvterm's screen at 80 x 24 (damage, moves and scrollback reported to
// callbacks that only count), alternately. Prints MB/s of each, median of 5, and their ratio.
//
// The description is the vt100 file beside this program with insert_line and delete_line added
// (ansi's \E[L and \E[M), so that one description covers every kind of sequence in the stream.
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/sequence_recogniser.h"
#include "core/term_screen.h"
#include "core/termcap.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStreamSize = 64u << 20;
constexpr size_t kBlock = 4096;
constexpr int kRuns = 5;
constexpr uint32_t kSeed = 20261217;

std::string PlainStream() {
  std::mt19937 rng(kSeed);
  std::string s;
  s.reserve(kStreamSize + 128);
  while (s.size() < kStreamSize) {
    const int length = int(rng() % 80);
    for (int i = 0; i < length; ++i) s.push_back(char(' ' + rng() % 95));
    s += "\r\n";
  }
  s.resize(kStreamSize);
  return s;
}

// Returns the stream and the share of its bytes that belong to sequences.
std::string EscapeStream(double& escapeShare) {
  std::mt19937 rng(kSeed + 1);
  std::string s;
  s.reserve(kStreamSize + 128);
  size_t escapeBytes = 0;
  auto n = [&](int limit) { return std::to_string(1 + rng() % limit); };
  while (s.size() < kStreamSize) {
    std::string seq;
    switch (rng() % 12) {
      case 0: seq = "\x1b[" + n(24) + ";" + n(80) + "H"; break;
      case 1: seq = "\x1b[" + n(9) + "ABCD"[rng() % 4]; break;
      case 2: seq = "\x1b[7m"; break;
      case 3: seq = "\x1b[m"; break;
      case 4: seq = "\x1b[0;4;7m"; break;
      case 5: seq = "\x1b[K"; break;
      case 6: seq = rng() % 8 ? "\x1b[J" : "\x1b[H\x1b[J"; break;
      case 7: seq = "\x1b[" + n(10) + ";" + std::to_string(12 + rng() % 13) + "r"; break;
      case 8: seq = "\x1b[L"; break;
      case 9: seq = "\x1b[M"; break;
      case 10: seq = rng() % 2 ? "\x1b" "7" : "\x1b" "8"; break;
      default: seq = "\x1bM"; break;
    }
    s += seq;
    escapeBytes += seq.size();
    const int text = int(rng() % 8);
    for (int i = 0; i < text; ++i) s.push_back(char(' ' + rng() % 95));
    if (rng() % 16 == 0) s += "\r\n";
  }
  s.resize(kStreamSize);
  escapeShare = double(escapeBytes) / double(s.size());
  return s;
}

class ScreenSink : public CapabilityTarget {
 public:
  explicit ScreenSink(CTermScreen& screen) : screen_(screen) {}
  void DispatchCapability(const CapabilityCall& call) override { screen_.Dispatch(call); }

 private:
  CTermScreen& screen_;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunCore(const CTermCap& cap, const std::string& stream, long& updates) {
  CTermScreen screen;
  screen.InitScreen(80, 24, 25, kTypeVt100);
  ScreenSink sink(screen);
  SequenceRecogniser recogniser(cap, sink);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  const auto start = Clock::now();
  for (size_t i = 0; i < stream.size(); i += kBlock) {
    std::lock_guard lock(screen.Mutex());  // as the receive thread holds it per block
    recogniser.Feed(bytes + i, std::min(kBlock, stream.size() - i));
    recogniser.FlushText();
    updates += screen.TakeChanges().Any();
  }
  return double(stream.size()) / Seconds(start) / 1e6;
}

struct VtermCounts {
  long damage = 0, moves = 0, pushed = 0;
};

double RunVterm(const std::string& stream, VtermCounts& counts) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  VTermScreenCallbacks callbacks = {};
  callbacks.damage = [](VTermRect, void* user) {
    ++static_cast<VtermCounts*>(user)->damage;
    return 1;
  };
  callbacks.moverect = [](VTermRect, VTermRect, void* user) {
    ++static_cast<VtermCounts*>(user)->moves;
    return 1;
  };
  callbacks.movecursor = [](VTermPos, VTermPos, int, void*) { return 1; };
  callbacks.sb_pushline = [](int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermCounts*>(user)->pushed;
    return 1;
  };
  vterm_screen_set_callbacks(screen, &callbacks, &counts);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(screen, 1);
  const auto start = Clock::now();
  for (size_t i = 0; i < stream.size(); i += kBlock) {
    vterm_input_write(vt, stream.data() + i, std::min(kBlock, stream.size() - i));
    vterm_screen_flush_damage(screen);
  }
  const double rate = double(stream.size()) / Seconds(start) / 1e6;
  vterm_free(vt);
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::ifstream in(folder / "vt100");
  if (!in) {
    std::fprintf(stderr, "term_bench: %s not found\n", (folder / "vt100").c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf() << "insert_line = \\E[L\ndelete_line = \\E[M\n";
  const auto path = std::filesystem::temp_directory_path() /
                    ("term_bench_" + std::to_string(getpid()));
  std::ofstream(path) << text.str();
  CTermCap cap;
  TermcapError error;
  const int loaded = LoadTermcap(cap, path, error);
  std::filesystem::remove(path);
  if (!loaded) {
    std::fprintf(stderr, "term_bench: %s\n", TermcapMessageText(error).c_str());
    return 1;
  }

  double share = 0;
  const std::string plain = PlainStream();
  const std::string escapes = EscapeStream(share);
  std::printf("streams: %zu MB each in %zu-byte blocks; escape-heavy: %.0f%% of bytes in "
              "sequences\n",
              kStreamSize >> 20, kBlock, share * 100);

  struct Row {
    const char* name;
    const std::string* stream;
    double goal;
    std::vector<double> core, vterm;
  } rows[] = {{"plain", &plain, 100, {}, {}}, {"escape-heavy", &escapes, 50, {}, {}}};
  long updates = 0;
  VtermCounts counts;
  for (int run = 0; run < kRuns; ++run) {
    for (Row& row : rows) {
      row.core.push_back(RunCore(cap, *row.stream, updates));
      row.vterm.push_back(RunVterm(*row.stream, counts));
    }
  }
  std::printf("%-14s %12s %12s %8s %10s\n", "stream", "core MB/s", "libvterm", "ratio",
              "goal MB/s");
  for (const Row& row : rows) {
    const double core = Median(row.core), vterm = Median(row.vterm);
    std::printf("%-14s %12.1f %12.1f %7.2fx %10.0f\n", row.name, core, vterm, core / vterm,
                row.goal);
  }
  std::printf("(median of %d; %ld screen updates, %ld libvterm damage reports)\n", kRuns, updates,
              counts.damage);
  return 0;
}
