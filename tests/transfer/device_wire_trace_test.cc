// The wire trace (QVX_TRACE) of whole runs through the back ends that talk
// to a local device: linux-gpib (the stand-in library) and usbtmc (the
// stand-in driver). After the run's header, every line is "SECONDS LAYER
// WHAT" with six decimals, in time order; the format query and its answer appear as quoted strings;
// a failure is said on its line; a run killed mid-transfer leaves whole
// lines only.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "support/host_files.h"
#include "support/wire_trace_check.h"

namespace {

struct DeviceCase {
  std::string layer;
  // What only this layer shows: the addressing as IEEE 488 messages, the
  // USBTMC bulk headers.
  std::vector<std::string> shown;
};

const DeviceCase CASES[] = {
    {"gpib", {"ibcmd(0, DCL): ibsta 0x0100 (CMPL), count 1", "ibcmd(0, UNL TAD 30 LAD 1): ",
              "ibcmd(0, UNL LAD 30 TAD 1): ", "ibsic(0): "}},
    {"usbtmc",
     {"USBTMC_IOCTL_CLEAR: ok", "DEV_DEP_MSG_OUT bTag 1 size 42 attributes 0x01 (EOM) ",
      "REQUEST_DEV_DEP_MSG_IN bTag 2 size 80 attributes 0x00: ok",
      "DEV_DEP_MSG_IN bTag 2 size 4 attributes 0x01 (EOM) "}},
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.layer; }

struct DeviceWireTrace : ::testing::TestWithParam<DeviceCase> {
  ScratchDirectory scratch;
  std::string tracePath() const { return scratch.path + "/wire.trace"; }

  ChildProgram program(const std::string& simOptions, const std::string& timeout) const {
    std::vector<std::string> env = {"QVX_TIMEOUT=" + timeout, "PATH=/usr/bin:/bin",
                                    "QVX_TRACE=" + tracePath()};
    if (GetParam().layer == "gpib") {
      env.push_back("QVX_INTERFACE=gpib:0");
      env.push_back("QVX_GPIB_STANDIN=" + simOptions);
      env.push_back(std::string("LD_LIBRARY_PATH=") + QVX_GPIB_STANDIN_DIR);
      return {QVX_BINARY, {}, env, scratch.path};
    }
    env.push_back("QVX_INTERFACE=usbtmc:/dev/usbtmc-standin");
    env.push_back("QVX_USBTMC_STANDIN=" + simOptions);
    return {QVX_USBTMC_WITH_STANDIN, {QVX_USBTMC_STANDIN_LIBRARY, QVX_BINARY}, env, scratch.path};
  }

  // Every line well formed and in time order, after the run's header; the
  // lines.
  std::vector<std::string> checkedLines() const {
    const std::string text = readHostFile(tracePath());
    EXPECT_TRUE(isWireTrace(text, GetParam().layer)) << text.substr(0, 400);
    return linesOf(text);
  }

  bool shows(const std::vector<std::string>& lines, const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_P(DeviceWireTrace, AWholeRunShowsEachExchangeWithTheQueryAndItsAnswerAsStrings) {
  const RedirectedRun run = runRedirected(program("image=3000", "2"), "x\n");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = checkedLines();
  EXPECT_TRUE(shows(lines, "\"header off;:verbose on;:hardcopy:format?\\r\\n\" (42 bytes)"));
  EXPECT_TRUE(shows(lines, "\"BMP\\n\" (4 bytes)"));
  EXPECT_TRUE(shows(lines, "\"hardcopy start\\r\\n\" (16 bytes)"));
  // An image chunk: its first 64 bytes, then the whole count.
  EXPECT_TRUE(shows(lines, "\"\\x00\\x01\\x02\\x03\\x04"));
  EXPECT_TRUE(shows(lines, "<=>?\"... (2000 bytes)"));
  for (const std::string& part : GetParam().shown) EXPECT_TRUE(shows(lines, part)) << part;
}

TEST_P(DeviceWireTrace, AWaitThatRunsOutSaysSoOnItsLine) {
  const RedirectedRun run = runRedirected(program("image=9000,stall=5000", "0.2"), "x\n");
  EXPECT_NE(run.out.find("HP-IB error # 100004"), std::string::npos) << run.out;
  EXPECT_TRUE(shows(checkedLines(), "timed out after 0.2 s"));
}

TEST_P(DeviceWireTrace, ARunKilledMidTransferLeavesWholeLines) {
  RunHazards kill;
  kill.signalNumber = SIGKILL;
  kill.signalAfter = "Transferring ..";
  const RedirectedRun run = runRedirected(program("image=400000,rate=40000", "2"), "x\n", kill);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  EXPECT_TRUE(shows(checkedLines(), "\"hardcopy start\\r\\n\" (16 bytes)"));
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceWireTrace, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<DeviceCase>& c) { return c.param.layer; });

}  // namespace
