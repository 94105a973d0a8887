// Finding a usbtmc node by vendor, product, serial number and interface in
// a made-up sysfs tree laid out as the kernel lays it out.
#include "backends/usbtmc/usbtmc_sysfs.h"

#include <gtest/gtest.h>

#include <fstream>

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

// A configuration's descriptors as the device gives them: the 9-byte
// configuration descriptor (wTotalLength, bConfigurationValue) and a body.
std::string configuration(unsigned value, const std::string& body) {
  const size_t total = 9 + body.size();
  std::string bytes = {9, 2, static_cast<char>(total & 0xFF), static_cast<char>(total >> 8), 1,
                       static_cast<char>(value), 0, static_cast<char>(0x80), 50};
  return bytes + body;
}

// The kernel's "descriptors" file: the device descriptor, then every
// configuration whole; the active one is taken, and nothing when the file
// is not there or not so laid out.
TEST_F(UsbtmcSysfs, TheActiveConfigurationComesFromTheDescriptorsFile) {
  const std::string usb = scratch.path + "/devices/pci0000:00/usb1/1-1";
  const std::string deviceDescriptor(18, '\x01');
  const std::string first = configuration(1, std::string("\x09\x04\x00\x00\x02\xFE\x03\x01\x00", 9));
  const std::string second = configuration(2, std::string("\x07\x05\x81\x02\x40\x00\x00", 7));
  device(0, "1-1", "0957", "1755", "MY123", 0);
  const auto descriptors = [&](const std::string& bytes) {
    std::ofstream(usb + "/descriptors", std::ios::binary) << bytes;
  };
  EXPECT_EQ(usbtmcConfigurationDescriptor(scratch.path, "/dev/usbtmc0"), std::nullopt);
  struct Case {
    std::string file;
    std::string active;  // bConfigurationValue, "" for none
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {deviceDescriptor + first + second, "2", second},
      {deviceDescriptor + first + second, "1", first},
      {deviceDescriptor + first + second, "", first},
      {deviceDescriptor + first + second, "3", first},
      {deviceDescriptor + first + second.substr(0, 10), "2", first},  // the second cut short
      {deviceDescriptor + first.substr(0, 12), "1", std::nullopt},
      {deviceDescriptor, "1", std::nullopt},
      {deviceDescriptor + std::string(9, '\x04'), "1", std::nullopt},  // not a configuration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    descriptors(c.file);
    std::filesystem::remove(usb + "/bConfigurationValue");
    if (!c.active.empty()) write(usb + "/bConfigurationValue", c.active);
    const std::optional<Text> got = usbtmcConfigurationDescriptor(scratch.path, "/dev/usbtmc0");
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.active;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.expected) << c.active;
    }
  }
  EXPECT_EQ(usbtmcConfigurationDescriptor(scratch.path, "/dev/usbtmc1"), std::nullopt);
}

}  // namespace
