/*
 * Ties response bindings to numbered readings through one fixed table of objects. FindPolledObject
 * turns a binding's OID into its table index, and Readings::Store uses that index to choose
 * between text, a plain number and a scaled number. The limit check and the switch accessor
 * address the same numbers, so table order, group ranges and storage must change together.
 */
#include "readings.h"

#include <algorithm>

namespace zemtor {
namespace {

constexpr PolledObject Object(std::initializer_list<uint32_t> arcs) {
  PolledObject object{};
  std::copy(arcs.begin(), arcs.end(), object.oid.begin());
  object.length = arcs.size();
  return object;
}

constexpr PolledObject Unit(uint32_t group, uint32_t item) {
  return Object({1, 3, 6, 1, 4, 1, 47, 2, group, item, 0});
}

// Only INTEGER and the 32-bit unsigned types make a number; anything else reads as 0 rather than
// as the bytes of some other type.
int32_t NumberOf(const VarBind& binding) {
  if (auto v = std::get_if<int32_t>(&binding.value)) return *v;
  // Values above INT32_MAX wrap to negative numbers here: 4294967295 becomes -1.
  if (auto v = std::get_if<uint32_t>(&binding.value)) return int32_t(*v);
  return 0;
}

// The text up to its first NUL, cut to the field.
std::string TextOf(const VarBind& binding) {
  const auto v = std::get_if<std::string>(&binding.value);
  if (!v) return {};
  // Without a NUL find returns npos, so the minimum is the 99-byte field limit.
  return v->substr(0, std::min(v->find('\0'), kMaxIdentText));
}

}  // namespace

// The indices run 0-2 for the system objects, 3-10 for group 1, 11-14 for group 2, 15-19 for group
// 3, 20-27 for group 4 and 28-33 for group 5. Inserting an entry shifts the readings after it.
const std::array<PolledObject, kObjectCount> kPolledObjects{{
    Object({1, 3, 6, 1, 2, 1, 1, 1, 0}),
    Object({1, 3, 6, 1, 2, 1, 1, 4, 0}),
    Object({1, 3, 6, 1, 2, 1, 1, 5, 0}),
    Unit(1, 1), Unit(1, 2), Unit(1, 3), Unit(1, 4), Unit(1, 5), Unit(1, 6), Unit(1, 7), Unit(1, 8),
    Unit(2, 1), Unit(2, 2), Unit(2, 3), Unit(2, 4),
    Unit(3, 1), Unit(3, 2), Unit(3, 3), Unit(3, 4), Unit(3, 5),
    Unit(4, 1), Unit(4, 2), Unit(4, 3), Unit(4, 4), Unit(4, 5), Unit(4, 6), Unit(4, 7), Unit(4, 8),
    Unit(5, 1), Unit(5, 2), Unit(5, 3), Unit(5, 4), Unit(5, 5), Unit(5, 6),
}};

int FindPolledObject(const VarBind& binding) {
  const size_t length = binding.oid.size();
  if (length > kMaxObjectOid) return -1;
  for (int i = 0; i < kObjectCount; ++i) {
    const PolledObject& object = kPolledObjects[i];
    if (object.length == length && CompareOid(object.oid.data(), binding.oid.data(), length) == 0) {
      return i;
    }
  }
  return -1;
}

// Numeric zeroes readings 11 to 27 and leaves the switches alone; the other mode empties the ID
// texts and zeroes switches 28 to 33.
void Readings::Clear(ClearMode mode) {
  if (mode == ClearMode::Numeric) {
    std::fill(value.begin() + 11, value.begin() + 28, 0);
  } else {
    for (std::string& text : ident) text.clear();
    std::fill_n(value.begin() + kFirstSwitch, kSwitchCount, 0);
  }
}

// Indices 0 to 2 and the -1 of an unknown object match no branch, so their bindings are dropped.
void Readings::Store(int index, const VarBind& binding) {
  if (index >= kIdentGroup.first && index < kIdentGroup.first + kIdentCount) {
    ident[index - kIdentGroup.first] = TextOf(binding);
  } else if (index == kTotalCurrent) {
    // Integer division drops the last digit: a reported 1234 is kept as 123.
    value[index] = NumberOf(binding) / 10;
  } else if (index >= 11 && index < kObjectCount) {
    value[index] = NumberOf(binding);
  }
}

// The limits themselves are still in range: for alarm 0, 35000 passes and 35001 does not. The
// alarm must lie in 0 to 5.
bool Readings::OutOfLimits(int alarm) const {
  const int32_t v = value[kFirstAlarmed + alarm];
  return v > kVoltageLimits[alarm].max || v < kVoltageLimits[alarm].min;
}

}  // namespace zemtor
