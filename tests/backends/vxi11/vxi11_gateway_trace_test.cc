// Behind a gateway the instrument sees on its bus exactly what the program
// sends through the in-process simulator: whole runs of cpy-qvx over
// qvx-sim-server's gpib0, the gateway rows of the whole-run table (a done
// copy, a chunk cut short, a stall, a quit, a long format answer), leave the
// same bus trace, byte for byte, as the same runs on sim. Reading ahead is
// for links without a bus; this holds the gateway to today's trace. Asked
// for with QVX_GATEWAY_READ, it gives the instrument fewer, longer reads of
// the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/counting_image.h"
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

// The bus trace's lines of what the instrument sent, and how many times it
// was addressed to talk (TAD 1): once for each read.
std::vector<std::string> sentLines(const std::string& trace) {
  std::vector<std::string> sent;
  for (const std::string& line : linesOf(trace))
    if (line.rfind("IN ", 0) == 0) sent.push_back(line);
  return sent;
}

size_t talkAddressings(const std::string& trace) {
  const std::vector<std::string> lines = linesOf(trace);
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), "ATN 41"));
}

TEST_F(GatewayTrace, ReadingAheadWhenAskedSendsTheSameBytesInFewerLongerReads) {
  constexpr size_t IMAGE = 300000;
  const GatewayRow row{"Whole", "image=" + std::to_string(IMAGE), "x\n", "5"};
  struct Run {
    std::string trace;
    RedirectedRun run;
  };
  std::vector<Run> runs;
  for (const char* gatewayRead : {"", "65536"}) {
    const std::string name = std::string("read") + gatewayRead;
    const std::string trace = path(name + ".bus");
    ServerProcess server({"--no-portmap", "trace=" + trace + "," + row.options});
    ASSERT_NE(server.port(), 0) << server.problem();
    ChildProgram program = this->program(
        "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0", row, path(name));
    program.env.push_back(std::string("QVX_GATEWAY_READ=") + gatewayRead);
    runs.push_back({trace, runRedirected(program, row.typed)});
    EXPECT_TRUE(server.stop());
    EXPECT_NE(runs.back().run.out.find("Done."), std::string::npos) << runs.back().run.out;
    EXPECT_TRUE(readHostFile(path(name) + "/X") == countingImage(IMAGE));
  }
  const std::string each = readHostFile(runs[0].trace);
  const std::string ahead = readHostFile(runs[1].trace);
  EXPECT_EQ(runs[1].run.out, runs[0].run.out);
  EXPECT_EQ(sentLines(ahead), sentLines(each));
  // The format answer, then the image: in 2000 bytes a read, or in 65536.
  EXPECT_EQ(talkAddressings(each), 1 + IMAGE / 2000);
  EXPECT_EQ(talkAddressings(ahead), 1 + (IMAGE + 65535) / 65536);
}

}  // namespace
