// Dotted and MAC texts of the values in a DSINFO.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// a.b.c.d of an address in network order.
QString DottedText(uint32_t address);

// "%02x:%02x:%02x:%02x:%02x:%02x".
QString MacText(const uint8_t mac[6]);

// A strict a.b.c.d (four decimal parts, 0..255 each), in network order; nothing for any other text.
std::optional<uint32_t> ParseDotted(const QString& text);
