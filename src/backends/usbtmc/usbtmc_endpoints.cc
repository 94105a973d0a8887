/*
 * Walks a configuration descriptor record by record and picks out the bulk endpoint addresses and
 * the IN packet size of one USBTMC interface. An interface record starts or stops the collecting,
 * and the endpoint records after it fill the chosen entry until the next interface record. The
 * result is judged only after the walk, so an ambiguous or incomplete interface yields nothing.
 */
#include "backends/usbtmc/usbtmc_endpoints.h"

namespace {

constexpr uint8_t INTERFACE_DESCRIPTOR = 4;
constexpr uint8_t ENDPOINT_DESCRIPTOR = 5;
constexpr uint8_t TMC_CLASS = 0xFE;
constexpr uint8_t TMC_SUBCLASS = 3;
constexpr uint8_t BULK = 2;

uint8_t at(TextView bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

struct Found {
  unsigned number = 0;
  UsbtmcEndpoints endpoints;
};

void noteEndpoint(TextView descriptor, UsbtmcEndpoints& endpoints) {
  if (descriptor.size() < 7 || (at(descriptor, 3) & 3) != BULK) return;
  const uint8_t address = at(descriptor, 2);
  if ((address & 0x80) != 0) {
    endpoints.bulkIn = address;
    // Little-endian, with the low 11 bits kept: bytes 0x00 0x02 give 0x200, 512.
    endpoints.inPacketBytes = (at(descriptor, 4) | (at(descriptor, 5) << 8)) & 0x7FF;
  } else {
    endpoints.bulkOut = address;
  }
}

}  // namespace

std::optional<UsbtmcEndpoints> parseEndpoints(TextView configuration,
                                              std::optional<unsigned> interfaceNumber) {
  std::optional<Found> chosen;
  int tmcInterfaces = 0;
  bool inChosen = false;
  for (size_t i = 0; i + 2 <= configuration.size();) {
    const size_t length = at(configuration, i);
    // A length of 0 would stall the walk, and one past the end would read outside the bytes.
    if (length < 2 || i + length > configuration.size()) break;
    const TextView descriptor = configuration.substr(i, length);
    const uint8_t type = at(descriptor, 1);
    if (type == INTERFACE_DESCRIPTOR && length >= 9) {
      const bool tmc = at(descriptor, 5) == TMC_CLASS && at(descriptor, 6) == TMC_SUBCLASS;
      const unsigned number = at(descriptor, 2);
      tmcInterfaces += tmc ? 1 : 0;
      // The first match wins; a later interface record ends its endpoints.
      inChosen = tmc && (!interfaceNumber || *interfaceNumber == number) && !chosen;
      if (inChosen) chosen = Found{number, {}};
    } else if (type == ENDPOINT_DESCRIPTOR && inChosen) {
      noteEndpoint(descriptor, chosen->endpoints);
    }
    i += length;
  }
  if (!chosen || (!interfaceNumber && tmcInterfaces != 1)) return std::nullopt;
  if (chosen->endpoints.bulkIn == 0 || chosen->endpoints.bulkOut == 0) return std::nullopt;
  return chosen->endpoints;
}
