// The bulk endpoints of a USBTMC interface, read from a configuration
// descriptor.
#include "backends/usbtmc/usbtmc_endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Taking numbers rather than a string literal keeps zero bytes in the text, where a literal would
// end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

std::string interface(int number, int cls, int subclass) {
  return bytes({9, 4, number, 0, 2, cls, subclass, 1, 0});
}

// The packet size goes low byte first, so 512 becomes 0, 2 and 64 becomes 64, 0.
std::string endpoint(int address, int attributes, int packet) {
  return bytes({7, 5, address, attributes, packet & 0xFF, packet >> 8, 0});
}

const std::string CONFIGURATION = bytes({9, 2, 0, 0, 2, 1, 0, 0x80, 50});
// A USBTMC interface with an interrupt endpoint beside its bulk ones.
const std::string TMC = interface(0, 0xFE, 3) + endpoint(0x02, 2, 64) + endpoint(0x81, 2, 64) +
                        endpoint(0x83, 3, 8);
// Its class is not 0xFE, so its bulk endpoints must never be reported, although they are well
// formed.
const std::string OTHER = interface(1, 0xFF, 0) + endpoint(0x84, 2, 512) + endpoint(0x05, 2, 512);

TEST(UsbtmcEndpoints, TheBulkEndpointsOfTheUsbtmcInterfaceAreFound) {
  // OTHER stands before TMC on purpose: a parser that took the first bulk endpoints it met would
  // answer 0x84 and 0x05.
  const auto found = parseEndpoints(CONFIGURATION + OTHER + TMC, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bulkIn, 0x81);
  EXPECT_EQ(found->bulkOut, 0x02);
  EXPECT_EQ(found->inPacketBytes, 64u);
}

TEST(UsbtmcEndpoints, NothingIsGuessed) {
  const std::string second = interface(2, 0xFE, 3) + endpoint(0x06, 2, 512) + endpoint(0x87, 2, 512);
  struct Case {
    const char* what;
    std::string descriptor;
    std::optional<unsigned> number;
    bool found;
    int bulkIn;
  };
  // The cut at 20 bytes keeps the interface (9) and the bulk-out endpoint (7) whole and leaves 4
  // of the bulk-in endpoint's 7. The zero length matters because a walk that steps by each
  // descriptor's length would never get past it.
  const Case cases[] = {
      {"two USBTMC interfaces, none named", CONFIGURATION + TMC + second, std::nullopt, false, 0},
      {"two USBTMC interfaces, the second named", CONFIGURATION + TMC + second, 2u, true, 0x87},
      {"the named interface is not USBTMC", CONFIGURATION + TMC + OTHER, 1u, false, 0},
      {"no bulk-in endpoint", CONFIGURATION + interface(0, 0xFE, 3) + endpoint(0x02, 2, 64),
       std::nullopt, false, 0},
      {"cut short in an endpoint", CONFIGURATION + TMC.substr(0, 20), std::nullopt, false, 0},
      {"a zero length", CONFIGURATION + bytes({0, 4}) + TMC, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    const auto found = parseEndpoints(c.descriptor, c.number);
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    // The 0 in the rows that expect nothing is only a filler and is not compared.
    if (found && c.found) {
      EXPECT_EQ(found->bulkIn, c.bulkIn) << c.what;
    }
  }
}

}  // namespace
