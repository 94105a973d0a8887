// The wire trace of whole runs of cpy-qvx through qvx-sim-server, over
// VXI-11 (as a gateway and as a LAN instrument) and HiSLIP: its file is in
// the trace's format throughout, it shows the format query and its answer
// as data, and a run killed in the middle of the image leaves it ending
// with a whole line.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/host_files.h"
#include "support/wire_trace_check.h"

namespace {

struct Route {
  const char* name;
  const char* layer;
  const char* link;  // a VXI-11 link; none for HiSLIP
};

const Route ROUTES[] = {
    {"gateway", "vxi11", "gpib0"},
    {"lan", "vxi11", "inst0"},
    {"hislip", "hislip", nullptr},
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

const std::string QUERY = R"("header off;:verbose on;:hardcopy:format?\r\n" (42 bytes))";
const std::string ANSWER = R"("BMP\n" (4 bytes))";
// The image's first bytes (0, 1, 2, ...), cut after 64 of a 2000-byte chunk.
const std::string IMAGE_START = R"("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0B\x0C\r)";

struct WireTraceRun : ::testing::TestWithParam<Route> {
  ScratchDirectory scratch;
  std::unique_ptr<ServerProcess> server;

  std::string tracePath() const { return scratch.path + "/wire.trace"; }
  Text trace() const { return readHostFile(tracePath()); }

  ChildProgram program(const std::string& simOptions) {
    server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--no-portmap", simOptions});
    EXPECT_NE(server->port(), 0) << server->problem();
    const Route& route = GetParam();
    const std::string setting =
        route.link ? "vxi11://127.0.0.1:" + std::to_string(server->port()) + "/" + route.link
                   : server->hislipSetting();
    return {QVX_BINARY,
            {},
            {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=2", "QVX_TRACE=" + tracePath(),
             "PATH=/usr/bin:/bin"},
            scratch.path};
  }
};

INSTANTIATE_TEST_SUITE_P(Routes, WireTraceRun, ::testing::ValuesIn(ROUTES),
                         [](const ::testing::TestParamInfo<Route>& route) {
                           return std::string(route.param.name);
                         });

TEST_P(WireTraceRun, AWholeRunIsTracedInTheTracesFormat) {
  const RedirectedRun run = runRedirected(program("image=5000"), "shot.bin\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  const Text text = trace();
  EXPECT_TRUE(isWireTrace(text, GetParam().layer));
  EXPECT_NE(text.find(QUERY), std::string::npos) << text;
  EXPECT_NE(text.find(ANSWER), std::string::npos) << text;
  EXPECT_NE(text.find(IMAGE_START), std::string::npos) << text;
}

// A slow instrument keeps the run in the middle of the image when it is
// killed: what was written of the trace is whole lines, the last one too.
TEST_P(WireTraceRun, ARunKilledInTheImageLeavesWholeLines) {
  RunHazards kill;
  kill.signalNumber = SIGKILL;
  kill.signalAfter = "Transferring ..";
  const RedirectedRun run =
      runRedirected(program("image=400000,rate=40000"), "shot.bin\n", kill);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  const Text text = trace();
  EXPECT_TRUE(isWireTrace(text, GetParam().layer));
  EXPECT_NE(text.find(QUERY), std::string::npos) << text;
  EXPECT_NE(text.find(IMAGE_START), std::string::npos) << text;
}

}  // namespace

