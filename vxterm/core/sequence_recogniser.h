// Splits a received ANSI or VT100 byte stream into text runs and recognised capabilities, byte by
// byte through a description's match tree. The receive thread owns one per port and feeds it
// every block it reads; the state lives in fixed buffers and the work per byte is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/termcap.h"

constexpr int kMaxParams = 5;
constexpr int kMaxRawBytes = 10;
constexpr int kMaxDigits = 3;
constexpr int kCandidateSize = 128;
constexpr int kPendingTextLimit = 41;
// The loader's node limit bounds every sequence: a node takes one byte, a number up to three (a
// fifth that does not end the sequence overflows), and one byte more fails or ends it. A failed
// candidate longer than a text run goes on whole, so pending text holds both.
static_assert(kMatchNodeCount + kMaxParams * (kMaxDigits - 1) + 1 <= kCandidateSize);

// One dispatch: index -1 is a text run (text, length); otherwise a capability with its numbers,
// its "%." bytes and the modifier flags of its sequence (kModOneBased, kModColumnFirst).
struct CapabilityCall {
  int index = -1;
  const uint8_t* text = nullptr;
  int length = 0;
  const int* params = nullptr;
  int paramCount = 0;
  const uint8_t* raw = nullptr;
  int rawCount = 0;
  int flags = 0;
};

// What the recogniser hands its results to (the view's DispatchCapability).
class CapabilityTarget {
 public:
  virtual void DispatchCapability(const CapabilityCall& call) = 0;

 protected:
  ~CapabilityTarget() = default;
};

class SequenceRecogniser {
 public:
  SequenceRecogniser(const CTermCap& cap, CapabilityTarget& target);

  // Takes a block of received bytes; text is passed on in runs, capabilities as they complete.
  void Feed(const uint8_t* bytes, size_t length);
  // A read found nothing: passes pending text on, after a complete sequence that waits only for a
  // possible longer one ("\E[H" of "\E[H\E[J"); an unfinished candidate stays.
  void FlushText();
  // Forgets everything, pending text included.
  void Reset();

  // Matcher steps taken so far: the work per byte is bounded, and the tests hold it to that.
  uint64_t Steps() const { return steps_; }

 private:
  struct Remembered {
    int capability = -1;
    int position = 0;  // candidate bytes that belong to it
    int paramCount = 0;
    int rawCount = 0;
    int flags = 0;
  };

  void Feed1(uint8_t b);
  void Process(uint8_t b);
  void ByteMatch();
  void Fail();
  void Overflow();
  void ApplyRemembered();
  void Remember(int capability, int position, int flags);
  void Dispatch(int capability, int flags);
  void AddText(const uint8_t* bytes, int length, bool plain);
  void PassText();  // plain: a run between sequences
  void ClearCandidate();
  void ClearMatcher();    // back to node 0 with no parameters; the candidate stays
  void Requeue(int from);  // candidate bytes from index 'from' go back to the front of the input
  bool NumberCanFollow();
  bool CanBegin(uint8_t b) const;
  // One matcher step through the lookup tables; the same result as MatchSequenceByte.
  int Step(uint8_t byte, bool numberStep, int& done, int& capability);

  const CTermCap& cap_;
  CapabilityTarget& target_;
  bool startsSequence_[256] = {};  // a byte step from node 0 matches
  bool rootNumber_ = false;        // a number can begin a sequence
  // The tree's alternatives looked up at once: from each node, the node that a byte step with
  // each byte matches, and the node that a number step matches (kNoNode: none).
  uint8_t byteMatch_[kMatchNodeCount][256];
  uint8_t numberMatch_[kMatchNodeCount];

  uint8_t candidate_[kCandidateSize] = {};
  int candidateLength_ = 0;
  int node_ = 0;
  int params_[kMaxParams] = {};
  int paramCount_ = 0;
  uint8_t raw_[kMaxRawBytes] = {};
  int rawCount_ = 0;
  int number_ = 0;
  int digits_ = 0;
  bool collecting_ = false;
  bool numberSeen_ = false;
  bool literal_ = false;      // matching the candidate again with its digits as plain bytes
  int numberFailedAt_ = -1;   // where the number path failed, for the literal pass
  Remembered remembered_;

  // Bytes waiting to be processed: one fed byte plus candidate bytes put back for a replay.
  uint8_t queue_[kCandidateSize + 1] = {};
  int queueHead_ = 0;

  uint8_t pending_[kCandidateSize + kPendingTextLimit] = {};
  int pendingLength_ = 0;

  uint64_t steps_ = 0;
};
