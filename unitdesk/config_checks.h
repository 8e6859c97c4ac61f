// The checks of the configuration dialog's address fields. Each gives the message to show, or
// null when the text passes. Addresses are read strictly (four decimal parts); 255.255.255.255 is
// never a valid address of any kind.
#pragma once

#include <QString>
#include <cstdint>

// An address of a host: a dotted address whose last part is not 0. "Invalid IP address!".
const char* CheckHost(const QString& text);
// A dotted netmask ("Invalid IP address!") that is contiguous and neither 0 nor all ones
// ("Invalid netmask!").
const char* CheckNetmask(const QString& text);
// The static settings of an interface, in the order the user reads them: the host check on ip,
// the netmask check, ip neither its subnet's network nor broadcast address ("Invalid IP
// address!"), then the gateway: empty or 0.0.0.0 pass, any other a host address inside ip's
// subnet ("Invalid gateway IP address!"; "Invalid IP address!" when it is no dotted text at all).
const char* CheckStaticAddress(const QString& ip, const QString& netmask, const QString& gateway);

// The gateway as it is sent: 0 for an empty field.
uint32_t GatewayValue(const QString& text);
