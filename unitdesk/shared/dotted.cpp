/*
 * Converts addresses and MACs to text and parses addresses back; the u32 holds the bytes in
 * network order both ways, so nothing is swapped.
 */
#include "shared/dotted.h"

#include <arpa/inet.h>

QString DottedText(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  // Sixteen bytes: the longest dotted text has 15 characters plus the NUL.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return QString::fromLatin1(text);
}

QString MacText(const uint8_t mac[6]) {
  return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                           mac[5]);
}

std::optional<uint32_t> ParseDotted(const QString& text) {
  in_addr a{};
  // inet_pton takes only the plain four-part decimal form, unlike inet_addr.
  if (inet_pton(AF_INET, text.toLatin1().constData(), &a) != 1) return std::nullopt;
  return a.s_addr;
}
