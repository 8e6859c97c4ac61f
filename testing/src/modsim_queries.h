// The simulator's built-in UDP query rows.
#pragma once

#include <optional>
#include <span>

#include "testing/modsim.h"

namespace modsim {

// Command 1: the search (8 bytes and an exclusion list of DeviceKeys) and the record refresh (the
// same 8 bytes alone); answered with the 24-byte search reply unless the module is excluded.
std::optional<Bytes> AnswerSearch(Module& module, std::span<const uint8_t> request);
// Command 2: locate on/off, a u16 little-endian at offset 20; answered with the bare header.
std::optional<Bytes> AnswerLocate(Module& module, std::span<const uint8_t> request);

// The queries that read a module's settings (modsim_settings_queries.cpp), one row per command.
struct SettingsQueryRow {
  uint8_t command;
  std::optional<Bytes> (*answer)(Module& module, std::span<const uint8_t> request);
};
std::span<const SettingsQueryRow> SettingsQueryRows();

}  // namespace modsim
