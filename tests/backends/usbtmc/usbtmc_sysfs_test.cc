// Finding a usbtmc node by vendor, product, serial number and interface in
// a made-up sysfs tree laid out as the kernel lays it out.
#include "backends/usbtmc/usbtmc_sysfs.h"

#include <gtest/gtest.h>

#include "backends/usbtmc/made_up_sysfs.h"

namespace {

struct UsbtmcSysfs : ::testing::Test, MadeUpSysfs {};

TEST_F(UsbtmcSysfs, TheNodeOfTheMatchingDeviceIsFound) {
  device(0, "1-1", "0957", "1755", "MY123", 0);
  device(1, "1-2", "0957", "1755", "MY456", 0);
  device(2, "1-3", "1ab1", "04ce", "DS1ZA", 0);
  device(3, "1-3", "1ab1", "04ce", "DS1ZA", 1);
  write(scratch.path + "/class/usbmisc/hiddev0/dev", "180:0");  // not usbtmc
  struct Case {
    unsigned vendor, product;
    const char* serial;
    std::optional<unsigned> iface;
    std::optional<std::string> node;
  };
  const Case cases[] = {
      {0x0957, 0x1755, "MY456", std::nullopt, "/dev/usbtmc1"},
      {0x0957, 0x1755, "MY123", 0, "/dev/usbtmc0"},
      {0x1AB1, 0x04CE, "DS1ZA", 1, "/dev/usbtmc3"},
      {0x1AB1, 0x04CE, "DS1ZA", std::nullopt, std::nullopt},  // two interfaces
      {0x0957, 0x1755, "my123", std::nullopt, std::nullopt},  // serials compare exactly
      {0x0957, 0x1756, "MY123", std::nullopt, std::nullopt},
      {0x0957, 0x1755, "MY123", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(findUsbtmcDevice(scratch.path, c.vendor, c.product, c.serial, c.iface, problem), c.node)
        << c.serial << " " << problem;
    EXPECT_EQ(problem.empty(), c.node.has_value());
  }
}

TEST_F(UsbtmcSysfs, TheProblemSaysWhatWasLookedForAndHowToMendIt) {
  device(0, "1-1", "0957", "1755", "", 0);  // a device without a serial number
  std::string problem;
  EXPECT_EQ(findUsbtmcDevice(scratch.path, 0x0957, 0x1755, "MY1", std::nullopt, problem), std::nullopt);
  EXPECT_EQ(problem,
            "no usbtmc device is a USB device 0957:1755 with serial number \"MY1\"; plug it in, "
            "check the numbers with lsusb -v, and check that the usbtmc driver is loaded "
            "(modprobe usbtmc)");
  problem.clear();
  EXPECT_EQ(findUsbtmcDevice(scratch.path + "/nothing", 1, 2, "S", std::nullopt, problem), std::nullopt);
  EXPECT_NE(problem, "");
}

}  // namespace
