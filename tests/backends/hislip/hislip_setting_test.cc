// hislip://HOST[:PORT][/NAME]: what each setting names, the problem line of
// each that cannot be used, and of a host where nothing serves.
#include "backends/hislip/hislip_setting.h"

#include <gtest/gtest.h>

#include "backends/take_backend.h"
#include "bus/backend_table.h"
#include "harness/server_process.h"

namespace {

struct SettingCase {
  const char* setting;
  const char* host;  // nullptr: refused
  uint16_t port;
  const char* name;
  const char* problem;
};

TEST(HislipSetting, NamesHostPortAndSubAddress) {
  const SettingCase cases[] = {
      {"hislip://10.0.0.7", "10.0.0.7", 4880, "hislip0", nullptr},
      {"hislip://scope.lab:4881/hislip1", "scope.lab", 4881, "hislip1", nullptr},
      {"hislip://[fe80::1]:5000", "fe80::1", 5000, "hislip0", nullptr},
      {"hislip://", nullptr, 0, nullptr, "no usable host"},
      {"hislip://h:0", nullptr, 0, nullptr, "the port must be a number from 1 to 65535"},
      {"hislip://h:x", nullptr, 0, nullptr, "the port must be a number from 1 to 65535"},
      {"hislip://h/", nullptr, 0, nullptr, "no usable sub-address"},
      {"hislip://h/a/b", nullptr, 0, nullptr, "no usable sub-address"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string problem;
    const auto parsed = parseHislipSetting(c.setting, problem);
    ASSERT_EQ(parsed.has_value(), c.host != nullptr) << problem;
    if (!parsed) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_NE(problem.find("; write hislip://HOST[:PORT][/NAME]"), std::string::npos);
      continue;
    }
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->name, c.name);
  }
}

TEST(HislipSetting, AHostWhereNothingServesNamesTheRefusal) {
  const uint16_t port = unusedLoopbackPort();
  const std::string setting = "hislip://127.0.0.1:" + std::to_string(port);
  std::string problem;
  EXPECT_FALSE(takeBackend(openBusBackend(setting, 1), problem));
  EXPECT_EQ(problem, "QVX_INTERFACE=" + setting + ": the host 127.0.0.1 refused the connection on "
                     "TCP port " + std::to_string(port) +
                         ": nothing listens there; check the host, that it serves HiSLIP on that "
                         "port (4880 unless given) and the sub-address (hislip0 unless given)");
}

}  // namespace
