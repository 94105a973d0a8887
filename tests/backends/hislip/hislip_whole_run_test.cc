// Whole runs of cpy-qvx through the test HiSLIP server: the image however
// the server cuts it into messages, and each way a server can fail, with
// the report it ends in, the problem line and the bytes kept in the file.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

#include "backends/hardcopy_run.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "hislip_fixture.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

using namespace hisliptest;

constexpr double TIMEOUT_SECONDS = 0.5;
constexpr double MARGIN_SECONDS = WAIT_PROMISE_SECONDS + 1.0;  // the promise, and room for a busy machine

struct RunCase {
  const char* what;
  Fault fault;
  size_t responseSize;
  uint64_t stopAfter;
  const char* options;
  const char* out;  // a part of standard output
  const char* err;  // a part of standard error; "" for nothing there
  size_t kept;      // bytes of the image in the file
};

const RunCase RUNS[] = {
    {"MessagesOfOneByte", Fault::NONE, 1, 0, "image=4001", "Transferring ...\r\nDone.", "", 4001},
    {"MessagesOfAChunk", Fault::NONE, 2000, 0, "image=4000", "Transferring ..\r\nDone.", "", 4000},
    {"MessagesAcrossChunks", Fault::NONE, 2001, 0, "image=6001", "Transferring ....\r\nDone.", "",
     6001},
    {"LargeMessages", Fault::NONE, 1 << 20, 0, "image=3000000", "\r\nDone.", "", 3000000},
    {"StalledImage", Fault::NONE, 65536, 0, "image=9000,stall=5000",
     "Transferring ..HP-IB error # 100004",
     "the instrument stopped sending after 5000 bytes of the image: no more came within 0.5 s "
     "while waiting for a chunk of the image after its first 4000 bytes",
     4000},
    {"StoppedMidTransfer", Fault::STOP_AFTER, 1000, 5004, "image=9000",
     "Transferring ..HP-IB error # 100001",
     "failed while waiting for a chunk of the image after its first 4000 bytes", 4000},
    {"SilentNetworkMidTransfer", Fault::SILENT_AFTER, 1000, 5004, "image=9000",
     "Transferring ..HP-IB error # 100004",
     "the server or the network went silent while waiting for a chunk of the image after its "
     "first 4000 bytes",
     4000},
    {"FatalErrorMidTransfer", Fault::FATAL_AFTER, 1000, 5004, "image=9000",
     "Transferring ..HP-IB error # 100001",
     "failed while waiting for a chunk of the image after its first 4000 bytes", 4000},
    {"OversizedMessage", Fault::OVERSIZED, 1000, 0, "image=9000", "HP-IB error # 100001",
     "failed while waiting for the format answer", 0},
    {"FatalErrorAtInitialize", Fault::FATAL_AT_INITIALIZE, 1000, 0, "image=10",
     "HP-IB error # 100002",
     "FatalError 4 (maximum number of clients exceeded): no more sessions; check the host", 0},
    {"InitializeNeverAnswered", Fault::SILENT_AT_INITIALIZE, 1000, 0, "image=10",
     "HP-IB error # 100002", "the server did not answer Initialize; check the host", 0},
};

class HislipWholeRun : public ::testing::TestWithParam<RunCase> {};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.what; }

INSTANTIATE_TEST_SUITE_P(Hislip, HislipWholeRun, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<RunCase>& p) {
                           return std::string(p.param.what);
                         });

std::string fileIn(const ScratchDirectory& scratch, const std::string& name) {
  return readHostFile(scratch.path + "/" + name);
}

TEST_P(HislipWholeRun, EndsAsItShould) {
  const RunCase& c = GetParam();
  ServerSetup setup;
  setup.fault = c.fault;
  setup.responseSize = c.responseSize;
  setup.stopAfter = c.stopAfter;
  auto server = startServer(c.options, setup);
  ScratchDirectory scratch;
  const ChildProgram program = {QVX_BINARY,
                                {},
                                {"QVX_INTERFACE=" + server->setting(), "QVX_TIMEOUT=0.5"},
                                scratch.path};
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(program, "x\n");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  if (*c.err == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(fileIn(scratch, "X"), countingImage(c.kept));
  EXPECT_LE(seconds, TIMEOUT_SECONDS + MARGIN_SECONDS);
}

}  // namespace

namespace {

TEST(HislipVisaName, ReachesTheServerAsTheSettingDoes) {
  auto server = startServer("image=4001");
  ScratchDirectory scratch;
  const std::string name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(server->port()) + "::INSTR";
  const RedirectedRun run =
      runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=" + name}, scratch.path}, "x\n");
  EXPECT_NE(run.out.find("Transferring ...\r\nDone."), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fileIn(scratch, "X"), countingImage(4001));
}

}  // namespace
