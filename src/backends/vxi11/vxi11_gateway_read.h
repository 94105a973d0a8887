// QVX_GATEWAY_READ: reading ahead behind a VXI-11 gateway, chosen for a
// network with a long round trip. Behind a gateway every input asks for
// its own count, as the instrument on the bus would see it; with the
// setting each read asks for its bytes instead (vxi11_read_ahead.h), so a
// copy costs one round trip for each of them, not one for each chunk. The
// instrument then sees fewer, longer reads on its bus and sends the same
// bytes. Unset or empty: no reading ahead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

constexpr const char* GATEWAY_READ_VARIABLE = "QVX_GATEWAY_READ";
// One input's count at the least; what the read ahead of a LAN instrument
// asks for at the most.
constexpr size_t GATEWAY_READ_LEAST = 2000;
constexpr size_t GATEWAY_READ_MOST = 65536;

// The setting as the environment gives it now: the bytes a read asks for,
// or 0 when it is unset or empty; nullopt and a one-line problem, with the
// values to use, when it is neither.
std::optional<size_t> readGatewayReadSetting(std::string& problem);
