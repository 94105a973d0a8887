// The "HOST[:PORT]" part of a network setting, as the LAN back ends write
// it: a name or an address, an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/text.h"

// Splits "HOST[:PORT]" or "[V6HOST][:PORT]"; false when it is neither. port
// is empty when none is given.
bool splitHostPort(TextView authority, TextView& host, TextView& port);
// A TCP port, 1 to 65535.
std::optional<uint16_t> parsePort(TextView text);
// Printable ASCII without blanks: what a host or link name may hold.
bool isPlainName(TextView text);
