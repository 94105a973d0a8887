#include "backends/vxi11/vxi11_gateway_read.h"

#include <cstdlib>

#include "runtime/decimal_number.h"
#include "runtime/text.h"

std::optional<size_t> readGatewayReadSetting(std::string& problem) {
  const char* value = std::getenv(GATEWAY_READ_VARIABLE);
  if (value == nullptr || *value == '\0') return 0;
  const std::optional<uint64_t> bytes = parseWholeNumber(value);
  if (bytes && *bytes >= GATEWAY_READ_LEAST && *bytes <= GATEWAY_READ_MOST)
    return static_cast<size_t>(*bytes);
  problem = std::string(GATEWAY_READ_VARIABLE) + "=" + value +
            " is not a read size; give the bytes that a read behind a VXI-11 gateway asks "
            "for, from " + std::to_string(GATEWAY_READ_LEAST) + " to " +
            std::to_string(GATEWAY_READ_MOST) + ", such as 65536, or leave it unset";
  return std::nullopt;
}
