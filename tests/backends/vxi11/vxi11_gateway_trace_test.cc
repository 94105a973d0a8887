// Behind a gateway the instrument sees on its bus exactly what the program
// sends through the in-process simulator: whole runs of cpy-qvx over
// qvx-sim-server's gpib0, the gateway rows of the whole-run table (a done
// copy, a chunk cut short, a stall, a quit, a long format answer), leave the
// same bus trace, byte for byte, as the same runs on sim. Reading ahead is
// for links without a bus; this holds the gateway to today's trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/host_files.h"
#include "support/same_trace.h"

namespace {

struct GatewayRow {
  const char* what;
  std::string options;
  const char* typed;
  const char* timeout;
};

const GatewayRow GATEWAY_ROWS[] = {
    {"OneByte", "image=1", "x\n", "2"},
    {"TwoChunks", "image=4000", "x\n", "2"},
    {"ALastChunkOfOne", "image=4001", "x\n", "2"},
    {"AStall", "image=9000,stall=5000", "x\n", "0.2"},
    {"AQuit", "image=10", "q\n", "2"},
    {"ALongFormatAnswer", "image=3000,format=" + std::string(100, 'F'), "x\n", "2"},
    {"NoInstrument", "fault=no-instrument", "x\n", "0.2"},
};

struct GatewayTrace : ::testing::Test {
  ScratchDirectory scratch;

  std::string path(const std::string& name) const { return scratch.path + "/" + name; }

  ChildProgram program(const std::string& interface, const GatewayRow& row,
                       const std::string& directory) const {
    std::filesystem::create_directory(directory);
    return {QVX_BINARY,
            {},
            {"QVX_INTERFACE=" + interface, std::string("QVX_TIMEOUT=") + row.timeout,
             "PATH=/usr/bin:/bin"},
            directory};
  }
};

TEST_F(GatewayTrace, IsTheInProcessSimulatorsByteForByte) {
  for (const GatewayRow& row : GATEWAY_ROWS) {
    SCOPED_TRACE(row.what);
    const std::string simTrace = path(std::string(row.what) + ".sim");
    const std::string gatewayTrace = path(std::string(row.what) + ".gateway");
    const RedirectedRun sim = runRedirected(
        program("sim:trace=" + simTrace + "," + row.options, row, path("sim")), row.typed);
    RedirectedRun gateway;
    {
      ServerProcess server({"--no-portmap", "trace=" + gatewayTrace + "," + row.options});
      ASSERT_NE(server.port(), 0) << server.problem();
      const std::string setting = "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0";
      gateway = runRedirected(program(setting, row, path("gateway")), row.typed);
      EXPECT_TRUE(server.stop());
    }
    EXPECT_EQ(gateway.out.substr(0, gateway.out.rfind("at address")),
              sim.out.substr(0, sim.out.rfind("at address")));
    const std::string expected = readHostFile(simTrace);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(sameTrace(readHostFile(gatewayTrace), expected));
  }
}

}  // namespace
