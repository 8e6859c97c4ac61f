#include "core/sequence_recogniser.h"

SequenceRecogniser::SequenceRecogniser(const CTermCap& cap, CapabilityTarget& target)
    : cap_(cap), target_(target) {}

void SequenceRecogniser::Feed(const uint8_t*, size_t) {}
void SequenceRecogniser::FlushText() {}
void SequenceRecogniser::Reset() {}
