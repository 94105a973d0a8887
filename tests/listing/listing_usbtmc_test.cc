// usbtmc devices in a made-up sysfs tree, listed by their VISA names, the
// one that the stand-in driver answers for with its identity. Runs with the
// stand-in preloaded (ctest -R ListingUsbtmcThroughStandin).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backends/usbtmc/made_up_sysfs.h"
#include "backends/usbtmc/usbtmc_listing.h"

namespace {

struct ListingUsbtmc : ::testing::Test, MadeUpSysfs {
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::string(preload).find("usbtmc_standin") == std::string::npos)
      GTEST_SKIP() << "runs with the stand-in preloaded: ctest -R ListingUsbtmcThroughStandin";
  }
};

TEST_F(ListingUsbtmc, EachDeviceIsListedByTheNameThatReachesIt) {
  device(0, "1-1", "0957", "1755", "MY123", 0);
  device(1, "1-2", "1ab1", "04ce", "DS1ZA", 0);  // one device, two usbtmc interfaces
  device(2, "1-2", "1ab1", "04ce", "DS1ZA", 1);
  device(3, "1-3", "0699", "0368", "", 0);  // no serial number: no VISA name
  write(root() + "/class/usbmisc/hiddev0/dev", "180:0");  // not usbtmc
  // The stand-in answers for usbtmc0 alone; the others have no node here.
  setenv("QVX_USBTMC_STANDIN", "node=/dev/usbtmc0", 1);
  const PlaceReport report = listUsbtmcInstruments(root(), Deadline::after(1.5));
  unsetenv("QVX_USBTMC_STANDIN");
  std::string lines;
  for (const FoundInstrument& found : report.found) lines += listingLine(found);
  EXPECT_EQ(lines,
            "USB::0x0957::0x1755::MY123::INSTR  QVX,SIMULATED,0,1.0\n"
            "USB::0x1AB1::0x04CE::DS1ZA::0::INSTR  -\n"
            "USB::0x1AB1::0x04CE::DS1ZA::1::INSTR  -\n"
            "usbtmc:/dev/usbtmc3  -\n");
}

}  // namespace
