// Test support: a relay between two pty ends (our line's far side and the pair a peer program
// runs on) that damages the bytes it passes: a bit flipped, a byte dropped or passed twice, or the
// stream held up for a while, at chosen offsets of each direction's stream (or at the first byte
// of a chosen value from there), or where a seeded generator puts them. The places depend only on
// the offsets, never on how the bytes happen to be split into reads, so a run meets the same
// damage every time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace serline::testing {

// Where one direction's stream is damaged.
class Damage {
 public:
  enum class Kind { kFlip, kDrop, kDuplicate, kStall };
  struct Fault {
    uint64_t offset;  // of the byte in the stream, from 0
    Kind kind;
    uint8_t mask;      // the bit a flip turns over
    int match = -1;    // >= 0: the fault hits the first byte of this value at or after `offset`
    int stall_ms = 0;  // how long a stall holds this byte and all after it
    int skip = 0;      // with `match`: so many bytes of that value pass first
  };

  // No damage.
  Damage() = default;
  // The given faults, in rising offsets.
  static Damage At(std::vector<Fault> faults);
  // A bit flip in every `period` bytes: at offsets period - 1, 2 * period - 1, ...
  static Damage Every(uint64_t period);
  // One fault in `mean` bytes on average, at places drawn from `seed`; flips, and drops too when
  // `drops`.
  static Damage Random(uint64_t mean, unsigned seed, bool drops);

  // The next fault at or after `offset`, when there is one.
  bool Next(uint64_t offset, Fault& fault);
  // The fault that hits `byte` at `offset`, when one does; a hit is used up.
  bool Hit(uint64_t offset, uint8_t byte, Fault& fault);
  std::string Describe() const;

 private:
  enum class Mode { kNone, kList, kEvery, kRandom } mode_ = Mode::kNone;
  std::vector<Fault> list_;
  size_t next_in_list_ = 0;
  uint64_t period_ = 0;
  unsigned seed_ = 0;
  bool drops_ = false;
  std::mt19937_64 random_;
  bool have_drawn_ = false;
  Fault drawn_{};
};

class LineRelay {
 public:
  // `ours`: the far side of our line; `theirs`: the end of the peer's pair that the relay holds.
  // Both are made non-blocking.
  LineRelay(int ours, int theirs, Damage to_theirs, Damage to_ours);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // Writes the protocols' cancel (eight CAN) into both directions at the next chance.
  void InjectCancel();
  // Passes at most `bytes_per_second` each way from now on, as a slow line would; 0: as fast as
  // the ptys go.
  void Pace(int bytes_per_second) { pace_ = bytes_per_second; }
  // Faults done so far, both directions.
  int damaged() const { return damaged_; }
  // Bytes that each side has put on the line so far (before any damage).
  uint64_t from_ours() const { return from_ours_; }
  uint64_t from_theirs() const { return from_theirs_; }

 private:
  struct Direction {
    Direction(int from_fd, int to_fd, Damage d) : from(from_fd), to(to_fd), damage(std::move(d)) {}
    int from, to;
    Damage damage;
    uint64_t offset = 0;  // stream bytes read so far
    std::vector<uint8_t> pending;  // read, damaged, not yet written
    size_t held = SIZE_MAX;        // pending bytes from this index wait for `release`
    std::chrono::steady_clock::time_point release;
    double credit = 0;  // bytes a paced line may still pass
  };
  void Run();
  bool Read(Direction& d);
  size_t Hold() const;
  size_t Ready(Direction& d) const;
  bool Flush(Direction& d);
  void Credit(double seconds);
  int Sleep() const;

  Direction to_theirs_, to_ours_;
  std::atomic<bool> stop_{false}, cancel_{false};
  std::atomic<int> damaged_{0};
  std::atomic<uint64_t> from_ours_{0}, from_theirs_{0};
  std::atomic<int> pace_{0};
  std::thread thread_;
};

}  // namespace serline::testing
