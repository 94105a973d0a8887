// QVX_TIMEOUT, QVX_GATEWAY_READ, the sim options and the numbers they are
// written in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backends/sim/simulated_bus.h"
#include "backends/vxi11/vxi11_gateway_read.h"
#include "bus/bus_settings.h"
#include "runtime/decimal_number.h"

namespace {

// value nullptr: the variable unset.
void setOrUnset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

struct TimeoutCase {
  const char* value;  // nullptr: unset
  std::optional<double> seconds;
};

TEST(BusSettings, Timeout) {
  const TimeoutCase cases[] = {
      {nullptr, 30.0}, {"", 30.0},   {"30", 30.0},     {"0.2", 0.2},      {"0", 0.0},
      {".5", 0.5},     {"5.", 5.0},  {"abc", {}},      {"-1", {}},        {"+1", {}},
      {"1e3", {}},     {" 5", {}},   {"5 ", {}},       {"inf", {}},       {"nan", {}},
      {"0x10", {}},    {"1.2.3", {}}, {".", {}},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    setOrUnset("QVX_TIMEOUT", c.value);
    std::string problem;
    const auto settings = readBusSettings(problem);
    ASSERT_EQ(settings.has_value(), c.seconds.has_value()) << problem;
    if (settings) {
      EXPECT_DOUBLE_EQ(settings->timeoutSeconds, *c.seconds);
    } else {
      EXPECT_NE(problem.find("QVX_TIMEOUT"), std::string::npos);
    }
  }
  unsetenv("QVX_TIMEOUT");
}

// Bytes for each read behind a gateway, from one chunk's count to 64 KiB;
// unset or empty, none. Anything else is refused, as a bad time-out is.
TEST(BusSettings, GatewayRead) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<size_t> bytes;
  } cases[] = {
      {nullptr, 0},     {"", 0},       {"2000", 2000}, {"20480", 20480}, {"65536", 65536},
      {"1999", {}},     {"65537", {}}, {"0", {}},      {"abc", {}},      {"-2000", {}},
      {"2e3", {}},      {" 2000", {}}, {"2000.0", {}}, {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    setOrUnset("QVX_GATEWAY_READ", c.value);
    std::string problem;
    EXPECT_EQ(readBusSettings(problem).has_value(), c.bytes.has_value()) << problem;
    EXPECT_EQ(readGatewayReadSetting(problem), c.bytes);
    if (!c.bytes) {
      EXPECT_EQ(problem.rfind(std::string("QVX_GATEWAY_READ=") + c.value + " is not a read size", 0),
                0u)
          << problem;
      EXPECT_NE(problem.find("from 2000 to 65536"), std::string::npos) << problem;
    }
  }
  unsetenv("QVX_GATEWAY_READ");
}

TEST(BusSettings, InterfaceDefaultsToTheFirstGpibBoard) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value)
      setenv("QVX_INTERFACE", value, 1);
    else
      unsetenv("QVX_INTERFACE");
    std::string problem;
    EXPECT_EQ(readBusSettings(problem)->interface, "gpib:0");
  }
  unsetenv("QVX_INTERFACE");
}

TEST(SimOptions, AllKeys) {
  std::string problem;
  const auto options =
      parseSimOptions("image=5,format=TEXT 1,stall=3,rate=1.5,fault=absent,fault=no-instrument,"
                      "trace=/tmp/t,",
                      problem);
  ASSERT_TRUE(options) << problem;
  EXPECT_EQ(options->imageSize, 5u);
  EXPECT_EQ(options->format, "TEXT 1");
  EXPECT_EQ(options->stallAfter, 3u);
  EXPECT_EQ(options->rate, 1.5);
  EXPECT_TRUE(options->absent);
  EXPECT_FALSE(options->notController);
  EXPECT_TRUE(options->noInstrument);
  EXPECT_EQ(options->tracePath, "/tmp/t");
}

TEST(SimOptions, Defaults) {
  std::string problem;
  const auto options = parseSimOptions("", problem);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->imageSize);
  EXPECT_EQ(options->format, "BMP");
  EXPECT_FALSE(options->stallAfter);
  EXPECT_FALSE(options->rate);
  EXPECT_FALSE(options->absent || options->notController || options->noInstrument);
  EXPECT_EQ(options->tracePath, "");
}

TEST(SimOptions, BadOptionsNameThemselves) {
  for (const char* text : {"image=0", "image=", "image", "image=-1", "image=99999999999999999999",
                           "stall=x", "rate=0", "rate=-2", "fault=burnt", "trace=",
                           "colour=red", "image=5,,bogus"}) {
    std::string problem;
    EXPECT_FALSE(parseSimOptions(text, problem)) << text;
    const std::string item = TextView(text).substr(TextView(text).rfind(',') + 1).data();
    EXPECT_NE(problem.find(item), std::string::npos) << problem;
  }
}

TEST(DecimalNumber, WholeNumbersFitIn64Bits) {
  EXPECT_EQ(parseWholeNumber("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parseWholeNumber("18446744073709551616"));
  EXPECT_FALSE(parseWholeNumber(""));
  EXPECT_FALSE(parseWholeNumber("1.0"));
}

}  // namespace
