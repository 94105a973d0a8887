#include "backends/vxi11/vxi11_setting.h"

#include <gtest/gtest.h>

#include "backends/take_backend.h"
#include "bus/backend_table.h"

namespace {

struct Parsed {
  const char* setting;
  const char* host;
  int port;  // 0: none given
  const char* name;
  bool gateway;
};

TEST(Vxi11Setting, FormsThatAreUnderstood) {
  const Parsed cases[] = {
      {"vxi11://192.168.0.20", "192.168.0.20", 0, "gpib0", true},
      {"vxi11://gw.lab/gpib1", "gw.lab", 0, "gpib1", true},
      {"vxi11://gw.lab:1024/GPIB0", "gw.lab", 1024, "GPIB0", true},
      {"vxi11://scope/inst0", "scope", 0, "inst0", false},
      {"vxi11://[::1]:65535/inst0", "::1", 65535, "inst0", false},
      {"vxi11://[fe80::1]", "fe80::1", 0, "gpib0", true},
      {"vxi11://gw/gpib0,1", "gw", 0, "gpib0,1", false},  // a device link, opened directly
      {"vxi11://gw/gpib", "gw", 0, "gpib", false},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string problem;
    const auto setting = parseVxi11Setting(c.setting, problem);
    ASSERT_TRUE(setting) << problem;
    EXPECT_EQ(setting->host, c.host);
    // Port 0 is itself refused as a setting, so 0 can stand for "none given" without hiding a
    // parsed port.
    EXPECT_EQ(setting->port.value_or(0), c.port);
    EXPECT_EQ(setting->name, c.name);
    EXPECT_EQ(setting->gateway(), c.gateway);
  }
}

TEST(Vxi11Setting, FormsThatAreRefusedWithTheFormToUse) {
  const char* cases[] = {
      "vxi11://",           "vxi11:///gpib0",      "vxi11://host:/gpib0", "vxi11://host:0",
      "vxi11://host:65536", "vxi11://host:12ab",   "vxi11://host/",       "vxi11://host/a/b",
      "vxi11://ho st",      "vxi11://[::1",        "vxi11://[::1]x",      "vxi11:host",
      "vxi11://host/in st0",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(parseVxi11Setting(text, problem));
    EXPECT_NE(problem.find("vxi11://HOST[:PORT][/NAME]"), std::string::npos) << problem;
    // The table names the setting, once.
    std::string line;
    EXPECT_FALSE(takeBackend(openBusBackend(text, 1), line));
    EXPECT_EQ(line, "QVX_INTERFACE=" + std::string(text) + ": " + problem);
  }
}

TEST(Vxi11Setting, DeviceLinkNamesOfTheGateway) {
  std::string problem;
  const auto setting = parseVxi11Setting("vxi11://gw/gpib0", problem);
  ASSERT_TRUE(setting);
  // A secondary address of -1 means none and adds no third part: {1, -1} ends at the 1, {12, 3}
  // gives both numbers.
  EXPECT_EQ(setting->deviceLinkName({1, -1}), "gpib0,1");
  EXPECT_EQ(setting->deviceLinkName({12, 3}), "gpib0,12,3");
}

}  // namespace
