// Bus addresses: one 32-bit integer. 1 to 99 is a select code alone (the
// whole interface); from 100 on it is select code * 100 + primary address,
// and when that divided by 100 is still 100 or more, (select code * 100 +
// primary) * 100 + secondary address.
#pragma once

#include <cstdint>
#include <optional>

#include "backends/backend.h"
#include "backends/command_bytes.h"

struct BusAddress {
  int selectCode = 0;
  std::optional<DeviceAddress> device;  // none for a select code alone
};

// Splits an address, or gives nullopt for the values that are not
// addresses (BUS_E_SELECT): 0, negative, above 6,553,599; a select code
// outside 1 to 16; a primary address above 31 or equal to the interface's
// own; a secondary address above 31. Whether an interface answers at the
// select code is not decided here.
std::optional<BusAddress> parseBusAddress(int32_t address);
