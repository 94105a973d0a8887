// The bulk endpoints of a USBTMC interface, as its device's configuration
// descriptor gives them: their addresses, which the aborts of a Bulk-IN or
// Bulk-OUT transfer name, and the Bulk-IN packet size, by which replies are
// sized (usbtmc_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/text.h"

struct UsbtmcEndpoints {
  uint8_t bulkIn = 0;   // endpoint address, 0x80 set
  uint8_t bulkOut = 0;
  size_t inPacketBytes = 0;
};

// The endpoints of the interface numbered interfaceNumber, or without one of
// the one USBTMC interface (class 0xFE, subclass 3) that the descriptor
// holds; nothing when that interface or either bulk endpoint is missing, or
// when several USBTMC interfaces leave it open which one is meant.
std::optional<UsbtmcEndpoints> parseEndpoints(TextView configuration,
                                              std::optional<unsigned> interfaceNumber);
