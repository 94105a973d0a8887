// VISA resource names: the back end's setting and the instrument's address
// that each stands for, and the problem line, quoting the wrong part, for
// each that cannot be used.
#include "bus/visa_name.h"

#include <gtest/gtest.h>

#include <vector>

#include "backends/take_backend.h"
#include "bus/backend_table.h"
#include "bus/instrument_address.h"
#include "harness/scratch_directory.h"

namespace {

constexpr DeviceAddress NONE = {-1, -1};

struct VisaCase {
  const char* name;
  const char* setting;  // nullptr: refused
  DeviceAddress instrument;
  const char* problem;  // a part of the problem line, for a refused name
};

const VisaCase VISA_NAMES[] = {
    {"GPIB0::5::INSTR", "gpib:0", {5, -1}, nullptr},
    {"GPIB::5::INSTR", "gpib:0", {5, -1}, nullptr},
    {"gpib3::7::2::instr", "gpib:3", {7, 2}, nullptr},
    {"GPIB0::30::INSTR", nullptr, NONE, "\"30\" is not a primary address (0 to 29"},
    {"GPIB0::5::31::INSTR", nullptr, NONE, "\"31\" is not a secondary address (0 to 30)"},
    {"GPIB16::5::INSTR", nullptr, NONE, "\"16\" is not a board number (0 to 15)"},
    {"GPIB0::INSTR", nullptr, NONE, "write GPIB[N]::PAD[::SAD]::INSTR, for example GPIB0::5::INSTR"},
    {"GPIB0::5", nullptr, NONE, "\"5\" is not INSTR at the end"},
    {"TCPIP0::10.0.0.7::INSTR", "vxi11://10.0.0.7/inst0", NONE, nullptr},
    {"tcpip::scope.lab::inst1::INSTR", "vxi11://scope.lab/inst1", NONE, nullptr},
    {"TCPIP::gw.lab::gpib0,5::INSTR", "vxi11://gw.lab/gpib0", {5, -1}, nullptr},
    {"TCPIP0::10.0.0.7::hislip0::INSTR", "hislip://10.0.0.7/hislip0", NONE, nullptr},
    {"TCPIP0::10.0.0.7::HiSLIP0,4881::instr", "hislip://10.0.0.7:4881/HiSLIP0", NONE, nullptr},
    {"TCPIP::[fe80::1]::hislip0::INSTR", "hislip://[fe80::1]/hislip0", NONE, nullptr},
    {"TCPIP0::10.0.0.7::hislip0,99999::INSTR", nullptr, NONE, "\"99999\" is not a port"},
    {"TCPIP0::10.0.0.7::gpib0,x::INSTR", nullptr, NONE, "\"x\" is not a primary address"},
    {"TCPIP0::10.0.0.7::5025::SOCKET", nullptr, NONE, "cannot mark the end of a message"},
    {"USB0::0x0957::0x1755::MY123::INSTR", "usbtmc:0x0957::0x1755::MY123", NONE, nullptr},
    {"usb::2391::0x1aB::MY123::0::INSTR", "usbtmc:0x0957::0x01AB::MY123::0", NONE, nullptr},
    {"USB0::0x10000::0x1755::MY123::INSTR", nullptr, NONE, "\"0x10000\" is not a USB id"},
    {"USB0::0x0957::0x1755::INSTR", nullptr, NONE, "a USB name has a vendor id"},
    {"ASRL1::INSTR", nullptr, NONE, "\"ASRL1\" is not a VISA interface type"},
};

TEST(VisaNames, StandForABackEndAndTheInstrumentsAddress) {
  for (const VisaCase& c : VISA_NAMES) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(isVisaName(c.name));
    std::string problem;
    const std::optional<VisaTarget> target = parseVisaName(c.name, problem);
    ASSERT_EQ(target.has_value(), c.setting != nullptr) << problem;
    if (!target) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      std::string line;
      EXPECT_FALSE(takeBackend(openBusBackend(c.name, 1), line));
      EXPECT_EQ(line, std::string("QVX_INTERFACE=") + c.name + ": " + problem);
      continue;
    }
    EXPECT_EQ(target->setting, c.setting);
    EXPECT_EQ(target->instrument.has_value(), c.instrument.primary >= 0);
    if (target->instrument) {
      EXPECT_EQ(target->instrument->primary, c.instrument.primary);
      EXPECT_EQ(target->instrument->secondary, c.instrument.secondary);
    }
  }
  EXPECT_FALSE(isVisaName("vxi11://[fe80::1]/inst0"));
}

// The usbtmc back end looks the name up in sysfs; this machine has no such device.
TEST(VisaNames, AUsbNameIsLookedUpAmongTheUsbtmcDevices) {
  std::string problem;
  EXPECT_FALSE(takeBackend(openBusBackend("USB0::0x0957::0x1755::MY123::INSTR", 1), problem));
  // The name as written, and the setting it stands for, whose back end failed.
  EXPECT_TRUE(problem.starts_with("QVX_INTERFACE=USB0::0x0957::0x1755::MY123::INSTR "
                                  "(usbtmc:0x0957::0x1755::MY123): no usbtmc device is a USB "
                                  "device 0957:1755 with serial number \"MY123\""))
      << problem;
}

// A setting that starts with a scheme, in any case, is that back end's,
// whatever its values hold; "GPIB::" without a board number stays a VISA
// name.
TEST(BusSettings, ASchemeInAnyCaseDecidesTheForm) {
  ScratchDirectory scratch;
  const std::string trace = scratch.path + "/tr::ace";
  for (const std::string& setting : {std::string("SIM"), std::string("Sim:image=10"), "sim:format=BMP,trace=" + trace}) {
    std::string problem;
    EXPECT_TRUE(takeBackend(openBusBackend(setting, 1), problem)) << setting << ": " << problem;
  }
  const std::pair<const char*, const char*> problems[] = {
      {"GPIB:1", "QVX_INTERFACE=GPIB:1: "},
      {"VXI11://", "QVX_INTERFACE=VXI11://: no usable host"},
      {"HiSLIP://h:0", "QVX_INTERFACE=HiSLIP://h:0: the port must be"},
      {"USBTMC:", "QVX_INTERFACE=USBTMC:: no device node named"},
      {"sim:format=a::b,colour=red", "QVX_INTERFACE=sim:format=a::b,colour=red: "},
      {"GPIB::5::INSTR", "QVX_INTERFACE=GPIB::5::INSTR (gpib:0)"},
  };
  for (const auto& [setting, start] : problems) {
    std::string problem;
    EXPECT_FALSE(takeBackend(openBusBackend(setting, 1), problem)) << setting;
    EXPECT_TRUE(problem.starts_with(start)) << problem;
    EXPECT_EQ(problem.find("VISA interface type"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("is not a bus interface"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("the board index must"), std::string::npos) << problem;
  }
}

// A back end that records the addresses it is given.
struct AddressRecorder final : BusBackend {
  std::vector<std::optional<DeviceAddress>>* seen;
  explicit AddressRecorder(std::vector<std::optional<DeviceAddress>>* into) : seen(into) {}
  BusOutcome reset() override { return 0; }
  BusOutcome clearAll() override { return 0; }
  BusOutcome clearDevice(DeviceAddress device) override { seen->push_back(device); return 0; }
  BusOutcome output(std::optional<DeviceAddress> device, TextView, bool) override {
    seen->push_back(device);
    return 0;
  }
  EnterResult enter(std::optional<DeviceAddress> device, char*, size_t, const EnterRules&) override {
    seen->push_back(device);
    return {};
  }
};

TEST(InstrumentAddress, MovesDeviceOneAndNothingElse) {
  std::vector<std::optional<DeviceAddress>> seen;
  auto bus = atInstrumentAddress(std::make_unique<AddressRecorder>(&seen), {5, 2});
  bus->output(DeviceAddress{1, -1}, "x", true);
  bus->enter(DeviceAddress{1, -1}, nullptr, 0, {});
  bus->clearDevice({1, -1});
  bus->output(DeviceAddress{2, -1}, "x", true);
  bus->output(DeviceAddress{1, 3}, "x", true);
  bus->output(std::nullopt, "x", true);
  const std::pair<int, int> expected[] = {{5, 2}, {5, 2}, {5, 2}, {2, -1}, {1, 3}, {-1, -1}};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    const DeviceAddress got = seen[i].value_or(DeviceAddress{-1, -1});
    EXPECT_EQ(std::make_pair(got.primary, got.secondary), expected[i]) << i;
  }
}

}  // namespace
