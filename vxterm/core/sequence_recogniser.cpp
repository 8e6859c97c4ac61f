#include "core/sequence_recogniser.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kQueueEnd = kCandidateSize + 1;
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
}  // namespace

SequenceRecogniser::SequenceRecogniser(const CTermCap& cap, CapabilityTarget& target)
    : cap_(cap), target_(target) {
  for (int n = 0; n < kMatchNodeCount; ++n) {
    numberMatch_[n] = uint8_t(MatchingNode(cap_, n, 0, true));  // -1 becomes kNoNode
    for (int b = 0; b < 256; ++b)
      byteMatch_[n][b] = uint8_t(MatchingNode(cap_, n, uint8_t(b), false));
  }
  for (int b = 0; b < 256; ++b) startsSequence_[b] = byteMatch_[0][b] != kNoNode;
  rootNumber_ = numberMatch_[0] != kNoNode;
  Reset();
}

int SequenceRecogniser::Step(uint8_t byte, bool numberStep, int& done, int& capability) {
  ++steps_;
  const uint8_t n = numberStep ? numberMatch_[node_] : byteMatch_[node_][byte];
  return TakeMatchingNode(cap_, n == kNoNode ? -1 : n, node_, done, capability);
}

void SequenceRecogniser::Reset() {
  ClearCandidate();
  queueHead_ = kQueueEnd;
  pendingLength_ = 0;
}

bool SequenceRecogniser::CanBegin(uint8_t b) const {
  return startsSequence_[b] || (rootNumber_ && IsDigit(b));
}

void SequenceRecogniser::Feed(const uint8_t* bytes, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (candidateLength_ == 0 && !CanBegin(bytes[i])) {
      // Between sequences, a run of bytes that begin none is text as it stands.
      size_t end = i + 1;
      while (end < length && !CanBegin(bytes[end])) ++end;
      AddText(bytes + i, int(end - i), true);
      i = end;
      continue;
    }
    Feed1(bytes[i++]);
  }
}

void SequenceRecogniser::Feed1(uint8_t b) {
  // The queue is empty here; it fills only when candidate bytes are put back for a replay.
  for (;;) {
    if (candidateLength_ == kCandidateSize) Overflow();
    candidate_[candidateLength_++] = b;
    Process(b);
    if (queueHead_ == kQueueEnd) return;
    b = queue_[queueHead_++];
  }
}

bool SequenceRecogniser::NumberCanFollow() {
  ++steps_;
  return numberMatch_[node_] != kNoNode;
}

void SequenceRecogniser::Process(uint8_t b) {
  if (IsDigit(b) && !literal_) {
    if (collecting_) {
      if (digits_ == kMaxDigits) return Overflow();
      number_ = number_ * 10 + (b - '0');
      ++digits_;
      return;
    }
    if (NumberCanFollow()) {
      collecting_ = true;
      number_ = b - '0';
      digits_ = 1;
      return;
    }
    return ByteMatch();
  }
  if (collecting_) {
    collecting_ = false;
    numberSeen_ = true;
    int done, capability;
    int flags = Step(0, true, done, capability);
    if (capability == -1) return Fail();
    if (!done) {
      if (paramCount_ == kMaxParams - 1) return Overflow();
      params_[paramCount_++] = number_;
      if (capability >= 0) Remember(capability, candidateLength_ - 1, flags);
      return ByteMatch();
    }
    // A final "%d": the sequence ended with the number, and b begins the next candidate.
    params_[paramCount_++] = number_;
    Dispatch(capability, flags);
    Requeue(candidateLength_ - 1);
    return ClearCandidate();
  }
  ByteMatch();
}

void SequenceRecogniser::ByteMatch() {
  const uint8_t b = candidate_[candidateLength_ - 1];
  int done, capability;
  int flags = Step(b, false, done, capability);
  if (capability == -1) return Fail();
  if (flags & kNodeAnyByte) {
    if (rawCount_ == kMaxRawBytes) return Overflow();
    raw_[rawCount_++] = b;
  }
  if (!done) {
    if (capability >= 0) Remember(capability, candidateLength_, flags);
    return;
  }
  Dispatch(capability, flags);
  ClearCandidate();
}

void SequenceRecogniser::Fail() {
  if (remembered_.capability >= 0) return ApplyRemembered();
  if (numberSeen_ && !literal_) {
    // A sequence may hold literal digits where another has a number: match the candidate once
    // more with its digits as plain bytes before giving it up.
    numberFailedAt_ = candidateLength_ - 1;
    literal_ = true;
    Requeue(0);
    return ClearMatcher();
  }
  // The furthest byte that either pass failed on; the literal pass may have stopped earlier, with
  // the rest of the candidate still queued.
  const int failedAt = std::max(candidateLength_ - 1, numberFailedAt_);
  while (candidateLength_ <= failedAt) candidate_[candidateLength_++] = queue_[queueHead_++];
  // A failing byte that can begin a sequence begins the next one; the bytes before it are given up.
  const int given = failedAt > 0 && CanBegin(candidate_[failedAt]) ? failedAt : failedAt + 1;
  // A candidate that took a number leaves no trace; any other becomes text.
  if (!numberSeen_) AddText(candidate_, given, false);
  Requeue(given);
  ClearCandidate();
}

void SequenceRecogniser::Overflow() {
  AddText(candidate_, candidateLength_, false);
  ClearCandidate();
}

void SequenceRecogniser::ApplyRemembered() {
  const Remembered r = remembered_;
  paramCount_ = r.paramCount;
  rawCount_ = r.rawCount;
  Dispatch(r.capability, r.flags);
  Requeue(r.position);
  ClearCandidate();
}

void SequenceRecogniser::Remember(int capability, int position, int flags) {
  remembered_ = Remembered{capability, position, paramCount_, rawCount_, flags};
}

void SequenceRecogniser::Dispatch(int capability, int flags) {
  PassText();
  CapabilityCall call;
  call.index = capability;
  call.params = params_;
  call.paramCount = paramCount_;
  call.raw = raw_;
  call.rawCount = rawCount_;
  call.flags = flags;
  target_.DispatchCapability(call);
}

void SequenceRecogniser::AddText(const uint8_t* bytes, int length, bool plain) {
  // Text goes on in runs of the pending limit, or as a whole failed candidate.
  if (!plain) {
    if (pendingLength_ + length > kPendingTextLimit) PassText();
    std::memcpy(pending_ + pendingLength_, bytes, size_t(length));
    pendingLength_ += length;
    return;
  }
  while (length > 0) {
    // A whole failed candidate may have left more than a run pending.
    if (pendingLength_ >= kPendingTextLimit) PassText();
    int take = std::min(length, kPendingTextLimit - pendingLength_);
    std::memcpy(pending_ + pendingLength_, bytes, size_t(take));
    pendingLength_ += take;
    bytes += take;
    length -= take;
  }
}

void SequenceRecogniser::FlushText() {
  // The line is quiet: a complete sequence that only waited to see whether a longer one follows
  // is carried out now, or the screen would lag until the host sends again.
  if (remembered_.capability >= 0 && remembered_.position == candidateLength_) ApplyRemembered();
  PassText();
}

void SequenceRecogniser::PassText() {
  if (pendingLength_ == 0) return;
  CapabilityCall call;
  call.text = pending_;
  call.length = pendingLength_;
  call.params = params_;
  call.raw = raw_;
  pendingLength_ = 0;
  target_.DispatchCapability(call);
}

void SequenceRecogniser::ClearMatcher() {
  node_ = 0;
  paramCount_ = 0;
  rawCount_ = 0;
  collecting_ = false;
  digits_ = 0;
  remembered_ = Remembered{};
}

void SequenceRecogniser::ClearCandidate() {
  ClearMatcher();
  candidateLength_ = 0;
  numberSeen_ = false;
  literal_ = false;
  numberFailedAt_ = -1;
}

void SequenceRecogniser::Requeue(int from) {
  const int n = candidateLength_ - from;
  queueHead_ -= n;
  std::memcpy(queue_ + queueHead_, candidate_ + from, size_t(n));
  candidateLength_ = from;
}
