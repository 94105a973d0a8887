// The USB device's options in the one KEY=VALUE list.
#include "server/usb_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "harness/redirected_run.h"

namespace {

TEST(UsbOptions, AreTakenFromTheListBesideTheInstrumentsOwn) {
  std::string sim, usb;
  splitUsbOptions("image=10,usb-hold,,trace=/tmp/usb-x,usb-tag=+2", sim, usb);
  EXPECT_EQ(sim, "image=10,trace=/tmp/usb-x");
  EXPECT_EQ(usb, "usb-hold,usb-tag=+2");
  std::string problem;
  const auto options = parseUsbOptions("usb-vendor=0x0957,usb-product=4,usb-serial=AB1,usb-tag=+2,"
                                       "usb-hold,usb-no-zlp,usb-short=1500", problem);
  ASSERT_TRUE(options) << problem;
  EXPECT_EQ(options->vendor, 0x0957);
  EXPECT_EQ(options->product, 4);
  EXPECT_EQ(options->serial, "AB1");
  EXPECT_EQ(options->tagOffset, 2u);
  EXPECT_TRUE(options->hold);
  EXPECT_FALSE(options->zlpAfterLast);
  EXPECT_EQ(options->replyAtMost, 1500u);
  const auto defaults = parseUsbOptions("", problem);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->vendor, 0x1209);
  EXPECT_EQ(defaults->product, 0x0001);
  EXPECT_TRUE(defaults->zlpAfterLast);
}

TEST(UsbOptions, RefuseABadValueInWords) {
  const std::string longSerial = "usb-serial=" + std::string(127, 'A');
  for (const std::string bad : {"usb-tag=1", "usb-tag=+0", "usb-tag=+255", "usb-vendor=0x10000",
                                "usb-vendor=-1", "usb-serial=", "usb-serial=a\tb", "usb-hold=1",
                                "usb-zlp", "usb-vendor", "usb-short=0", "usb-short=65537",
                                longSerial.c_str()}) {
    std::string problem;
    EXPECT_FALSE(parseUsbOptions(bad, problem)) << bad;
    EXPECT_NE(problem.find("usb"), std::string::npos) << bad;
  }
  std::string problem;
  EXPECT_TRUE(parseUsbOptions("usb-serial=" + std::string(126, 'A'), problem)) << problem;
}

}  // namespace

namespace {

// The server's own words for a device it cannot make, before it serves.
TEST(UsbServerCommandLine, RefusesTheDeviceOptionsWithoutUsbAndSaysWhatIsMissing) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string words;
  };
  std::vector<Case> cases = {
      {{"usb-hold"}, 2, "--usb"},
      {{"--usb", "image=10,usb-tag=3"}, 2, "usb-tag=3"},
  };
  // Where the machine has no gadget support at all, the device says so.
  if (!std::filesystem::exists("/sys/kernel/config/usb_gadget"))
    cases.push_back({{"--usb"}, 1, "modprobe -a libcomposite usb_f_fs"});
  for (const Case& c : cases) {
    const RedirectedRun run = runRedirected({QVX_SIM_SERVER, c.args}, "");
    EXPECT_EQ(run.out, "") << c.words;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.words;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  }
}

}  // namespace
