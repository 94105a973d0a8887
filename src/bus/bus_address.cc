#include "bus/bus_address.h"

namespace {

constexpr int32_t HIGHEST_ADDRESS = 6553599;
constexpr int HIGHEST_SELECT_CODE = 16;
constexpr int HIGHEST_BUS_ADDRESS = 31;

}  // namespace

std::optional<BusAddress> parseBusAddress(int32_t address) {
  if (address <= 0 || address > HIGHEST_ADDRESS) return std::nullopt;
  BusAddress parsed;
  int32_t rest = address;
  if (rest >= 100) {
    DeviceAddress device;
    if (rest / 100 >= 100) {
      device.secondary = rest % 100;
      rest /= 100;
    }
    device.primary = rest % 100;
    rest /= 100;
    if (device.primary > HIGHEST_BUS_ADDRESS || device.primary == INTERFACE_BUS_ADDRESS ||
        device.secondary > HIGHEST_BUS_ADDRESS)
      return std::nullopt;
    parsed.device = device;
  }
  parsed.selectCode = rest;
  if (parsed.selectCode < 1 || parsed.selectCode > HIGHEST_SELECT_CODE) return std::nullopt;
  return parsed;
}
