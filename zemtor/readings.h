// The objects the monitor polls, the readings it keeps of them and the limits of the supply
// rails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdu.h"

namespace zemtor {

constexpr int kObjectCount = 34;
constexpr size_t kMaxObjectOid = 11;

struct PolledObject {
  std::array<uint32_t, kMaxObjectOid> oid;
  size_t length;
};

// The index of an object is the number of its reading.
extern const std::array<PolledObject, kObjectCount> kPolledObjects;

// A run of consecutive objects requested in one GetRequest.
struct ObjectGroup {
  int first;
  int count;
};

constexpr std::array<ObjectGroup, 4> kTickGroups{{{12, 3}, {15, 5}, {20, 8}, {28, 6}}};
constexpr ObjectGroup kIdentGroup{3, 8};

constexpr int kIdentCount = 8;
constexpr size_t kMaxIdentText = 99;
constexpr int kFirstAlarmed = 20;  // readings 20-25 carry alarms, in kVoltageLimits order
constexpr int kAlarmCount = 6;
constexpr int kFirstSwitch = 28;
constexpr int kSwitchCount = 6;
constexpr int kTotalCurrent = 27;

struct VoltageLimit {
  int32_t max;
  int32_t min;
};

// mV, for U +32V, U +12V, U +9V, U -12V (its positive reported value), U +5V, U +3.3V.
constexpr std::array<VoltageLimit, kAlarmCount> kVoltageLimits{
    {{35000, 22000}, {14000, 10000}, {11000, 8000}, {14000, 8000}, {6000, 4000}, {4000, 2500}}};

// The object a response binding names, or -1.
int FindPolledObject(const VarBind& binding);

enum class ClearMode { Numeric = 1, Identification = 2 };

struct Readings {
  std::array<std::string, kIdentCount> ident;  // ID1 ... ID8
  std::array<int32_t, kObjectCount> value{};   // used from 11 to 33

  void Clear(ClearMode mode);
  // Stores a response binding for the object at index.
  void Store(int index, const VarBind& binding);
  bool OutOfLimits(int alarm) const;
  int32_t Switch(int n) const { return value[kFirstSwitch + n]; }
};

}  // namespace zemtor
