// The gpib back end against the stand-in libgpib.so.0, which runs the board
// functions over the simulated bus: the same operations must give the same
// results and the same bus trace as the simulated back end.
#include "backends/gpib/gpib_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "bus/adapter.h"
#include "bus/backend_table.h"
#include "bus/bus_fixture.h"
#include "bus/error_state.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/same_trace.h"

namespace {

// BusTest for its scratch directory: these tests drive back ends directly.
class GpibBackendTest : public BusTest {
 protected:
  void TearDown() override {
    unsetenv("QVX_GPIB_STANDIN");
    BusTest::TearDown();
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The gpib back end over the stand-in configured with `options`, tracing
  // into `trace` (a file of this test's own, which also gives the stand-in a
  // fresh bus).
  std::unique_ptr<BusBackend> openGpib(const std::string& options, const std::string& trace,
                                       double timeout = 30, TextView board = "0") {
    const std::string config = options + (options.empty() ? "" : ",") + "trace=" + path(trace);
    setenv("QVX_GPIB_STANDIN", config.c_str(), 1);
    return takeBackend(openGpibBackend("gpib:" + Text(board), timeout, QVX_GPIB_STANDIN_LIBRARY),
                       problem_);
  }

  std::unique_ptr<BusBackend> openSim(const std::string& options, const std::string& trace,
                                      double timeout = 30) {
    const std::string setting =
        "sim:" + options + (options.empty() ? "" : ",") + "trace=" + path(trace);
    return takeBackend(openBusBackend(setting, timeout), problem_);
  }

  std::string problem_;
};

struct ImageCase {
  size_t size;
  std::vector<Chunk> chunks;
};

TEST_F(GpibBackendTest, HardcopyGivesTheSameResultsAndTraceAsTheSimulatedBackEnd) {
  const ImageCase cases[] = {
      {4000, {{2000, BUS_TERM_COUNT}, {2000, BUS_TERM_COUNT | BUS_TERM_EOI}}},
      {4001, {{2000, BUS_TERM_COUNT}, {2000, BUS_TERM_COUNT}, {1, BUS_TERM_EOI}}},
      {1, {{1, BUS_TERM_EOI}}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE("image=" + std::to_string(c.size));
    const std::string options = "image=" + std::to_string(c.size);
    const std::string simTrace = "sim-" + std::to_string(c.size);
    const std::string gpibTrace = "gpib-" + std::to_string(c.size);
    auto sim = openSim(options, simTrace);
    ASSERT_TRUE(sim) << problem_;
    auto gpib = openGpib(options, gpibTrace);
    ASSERT_TRUE(gpib) << problem_;

    const HardcopyRun viaGpib = runHardcopy(*gpib);
    EXPECT_EQ(viaGpib, runHardcopy(*sim));
    EXPECT_TRUE(sameTrace(readHostFile(path(gpibTrace)), readHostFile(path(simTrace))));

    EXPECT_EQ(viaGpib.failedAt, RunStep::DONE) << "error " << viaGpib.error;
    EXPECT_EQ(viaGpib.format, "BMP\n");
    EXPECT_EQ(viaGpib.formatTermination, BUS_TERM_EOI);
    EXPECT_EQ(viaGpib.chunks, c.chunks);
    EXPECT_TRUE(viaGpib.buffersKept);
    EXPECT_EQ(viaGpib.image, countingImage(c.size));
  }
}

TEST_F(GpibBackendTest, AddressesFromTheAddressThatTheBoardReports) {
  struct Case {
    std::string options;
    int pad;
    Text talkThenListen;  // the board's talk address, the instrument's listen address
    Text listenThenTalk;  // the board's listen address, the instrument's talk address
  } cases[] = {
      {"image=1", 30, "ATN 3F\nATN 5E\nATN 21\nOUT 68\n",
       "OUT 0A EOI\nATN 3F\nATN 3E\nATN 41\nIN "},
      // The simulated interface takes part as talker and listener at 30
      // alone, so from 5 only the addressing shows.
      {"image=1,pad=5", 5, "ATN 3F\nATN 45\nATN 21\n", "ATN 3F\nATN 25\nATN 41\n"},
      // The board's own secondary address follows its own talk and listen address.
      {"image=1,sad=2", 30, "ATN 3F\nATN 5E\nATN 62\nATN 21\nOUT 68\n",
       "OUT 0A EOI\nATN 3F\nATN 3E\nATN 62\nATN 41\nIN "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string trace = "trace" + std::to_string(c.pad);
    auto gpib = openGpib(c.options, trace);
    ASSERT_TRUE(gpib) << problem_;
    runHardcopy(*gpib);
    const Text lines = readHostFile(path(trace));
    EXPECT_NE(lines.find("IFC\nREN 1\nATN 14\n"), Text::npos) << "IFC, REN, DCL";
    EXPECT_NE(lines.find(c.talkThenListen), Text::npos);
    EXPECT_NE(lines.find(c.listenThenTalk), Text::npos);
    EXPECT_EQ(gpib->output(DeviceAddress{c.pad, -1}, "x", true), BUS_E_SELECT) << "own address";
  }
  // 30 is free with the board at 5: it is addressed, whether or not a device
  // answers there.
  auto gpib = openGpib("image=1,pad=5", "free30", 0.01);
  ASSERT_TRUE(gpib) << problem_;
  ASSERT_EQ(gpib->reset(), BUS_OK);
  EXPECT_NE(gpib->output(DeviceAddress{30, -1}, "x", true), BUS_E_SELECT);
  EXPECT_EQ(readHostFile(path("free30")), "IFC\nREN 1\nATN 3F\nATN 45\nATN 3E\n");
}

TEST_F(GpibBackendTest, SendsTheSecondaryAddressAfterThePrimary) {
  // The instrument has no secondary addresses: each transfer waits out its
  // time-out after the addressing.
  auto gpib = openGpib("image=1", "trace", 0.01);
  ASSERT_TRUE(gpib) << problem_;
  ASSERT_EQ(gpib->reset(), BUS_OK);
  gpib->output(DeviceAddress{1, 3}, "x", true);
  (void)exchange(*gpib, 1, 1, PROGRAM_RULES, DeviceAddress{1, 31});
  const Text trace = readHostFile(path("trace"));
  EXPECT_NE(trace.find("ATN 3F\nATN 5E\nATN 21\nATN 63\n"), Text::npos);
  EXPECT_NE(trace.find("ATN 3F\nATN 3E\nATN 41\nATN 7F\n"), Text::npos);
}

TEST_F(GpibBackendTest, BadAddressesNeverReachTheLibrary) {
  auto gpib = openGpib("image=1", "trace");
  ASSERT_TRUE(gpib) << problem_;
  ASSERT_EQ(gpib->reset(), BUS_OK);
  const Text before = readHostFile(path("trace"));
  const DeviceAddress bad[] = {{31, -1}, {-1, -1}, {1000, -1}, {30, -1}, {1, 32}, {1, -2}};
  for (DeviceAddress device : bad) {
    SCOPED_TRACE(std::to_string(device.primary) + "/" + std::to_string(device.secondary));
    EXPECT_EQ(gpib->clearDevice(device), BUS_E_SELECT);
    EXPECT_EQ(gpib->output(device, "x", true), BUS_E_SELECT);
    EXPECT_EQ(exchange(*gpib, 10, 10, PROGRAM_RULES, device).result, BUS_E_SELECT);
  }
  EXPECT_EQ(readHostFile(path("trace")), before);
}

TEST_F(GpibBackendTest, ACountOfZeroOnlyAddresses) {
  auto gpib = openGpib("image=1", "trace");
  ASSERT_TRUE(gpib) << problem_;
  ASSERT_EQ(gpib->reset(), BUS_OK);
  ASSERT_EQ(gpib->output(QVX_INSTRUMENT, FORMAT_QUERY, true), BUS_OK);
  EXPECT_EQ(exchange(*gpib, 0, 10), (Exchange{BUS_OK, "", BUS_TERM_COUNT, true}));
  EXPECT_EQ(exchange(*gpib, 80, 80), (Exchange{BUS_OK, "BMP\n", BUS_TERM_EOI, true}));
}

TEST_F(GpibBackendTest, TheMatchByteEndsAReadOnlyWhenEnabled) {
  auto gpib = openGpib("image=1,format=A\nB", "trace");
  ASSERT_TRUE(gpib) << problem_;
  ASSERT_EQ(gpib->reset(), BUS_OK);
  ASSERT_EQ(gpib->output(QVX_INSTRUMENT, FORMAT_QUERY, true), BUS_OK);
  EXPECT_EQ(exchange(*gpib, 80, 80, EnterRules{true, true, '\n'}),
            (Exchange{BUS_OK, "A\n", BUS_TERM_MATCH, true}));
  EXPECT_EQ(exchange(*gpib, 80, 80), (Exchange{BUS_OK, "B\n", BUS_TERM_EOI, true}));
}

TEST_F(GpibBackendTest, AReadThatIgnoresEoiGoesOnPastItAsOnTheSimulatedBackEnd) {
  const EnterRules neither{false, false, '\n'};
  Exchange reads[2];
  for (int run = 0; run < 2; ++run) {
    auto bus = run == 0 ? openSim("image=1", "sim", 0.01) : openGpib("image=1", "gpib", 0.01);
    ASSERT_TRUE(bus) << problem_;
    ASSERT_EQ(bus->reset(), BUS_OK);
    ASSERT_EQ(bus->output(QVX_INSTRUMENT, FORMAT_QUERY, true), BUS_OK);
    reads[run] = exchange(*bus, 80, 80, neither);
  }
  // The reply's EOI does not end the read; nothing follows it.
  EXPECT_EQ(reads[1], (Exchange{BUS_E_TIMEOUT, "BMP\n", 0, true}));
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_TRUE(sameTrace(readHostFile(path("gpib")), readHostFile(path("sim"))));
}

// The library's time limit ends a call part way through a transfer; the
// next call goes on from the byte where it stopped.
TEST_F(GpibBackendTest, TransfersCutByTheLibrarysTimeLimitLoseNoByte) {
  struct Case {
    std::string options;
    size_t chunks;
    int lastResult;
    size_t lastBytes;
  } cases[] = {
      // Every chunk takes two of the back end's steps, and longer than the time-out.
      {"image=6000,rate=10000", 3, BUS_OK, 2000},
      {"image=9000,stall=5000", 3, BUS_E_TIMEOUT, 1000},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ++run;
    auto sim = openSim(c.options, "sim" + std::to_string(run), 0.15);
    ASSERT_TRUE(sim) << problem_;
    auto gpib = openGpib(c.options, "gpib" + std::to_string(run), 0.15);
    ASSERT_TRUE(gpib) << problem_;
    const HardcopyRun viaGpib = runHardcopy(*gpib);
    EXPECT_EQ(viaGpib, runHardcopy(*sim));
    ASSERT_EQ(viaGpib.chunks.size(), c.chunks);
    EXPECT_EQ(viaGpib.results.back(), c.lastResult);
    EXPECT_EQ(viaGpib.image, countingImage(4000 + c.lastBytes));
    EXPECT_TRUE(sameTrace(readHostFile(path("gpib" + std::to_string(run))),
                          readHostFile(path("sim" + std::to_string(run)))));
  }
}

// A fault shows as the same error, at the same operation, on both back ends.
struct FaultCase {
  std::string options;
  double timeout;
  std::vector<int> expected;  // reset, clear, query, reply, start, first chunk
};

TEST_F(GpibBackendTest, FaultsGiveTheSameErrorsAsTheSimulatedBackEnd) {
  const FaultCase cases[] = {
      {"fault=not-controller",
       30,
       {BUS_E_NOT_CONTROLLER, BUS_E_NOT_CONTROLLER, BUS_E_NOT_CONTROLLER, BUS_E_NOT_CONTROLLER,
        BUS_E_NOT_CONTROLLER, BUS_E_NOT_CONTROLLER}},
      // Nothing takes part in the handshake: every byte waits for the time-out.
      {"fault=no-instrument",
       0.01,
       {BUS_OK, BUS_E_TIMEOUT, BUS_E_TIMEOUT, BUS_E_TIMEOUT, BUS_E_TIMEOUT, BUS_E_TIMEOUT}},
      {"image=100000,stall=10", 0.01, {BUS_OK, BUS_OK, BUS_OK, BUS_OK, BUS_OK, BUS_E_TIMEOUT}},
  };
  int run = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.options);
    ++run;
    auto sim = openSim(c.options, "sim" + std::to_string(run), c.timeout);
    ASSERT_TRUE(sim) << problem_;
    auto gpib = openGpib(c.options, "gpib" + std::to_string(run), c.timeout);
    ASSERT_TRUE(gpib) << problem_;
    const std::vector<int> viaGpib = runHardcopy(*gpib).results;
    EXPECT_EQ(viaGpib, runHardcopy(*sim).results);
    EXPECT_EQ(viaGpib, c.expected);
    EXPECT_TRUE(sameTrace(readHostFile(path("gpib" + std::to_string(run))),
                          readHostFile(path("sim" + std::to_string(run)))));
  }
}

// What the operator is told: where nothing listened. Nothing is said of a
// failure that is no such thing, nor after a call that worked.
TEST_F(GpibBackendTest, AnInstrumentThatDoesNotListenIsNamedWithItsAddress) {
  auto gpib = openGpib("fault=no-instrument", "trace", 0.01);
  ASSERT_TRUE(gpib) << problem_;
  const std::string board = " on linux-gpib board 0 (iberr 2, no listeners)";
  const BusOutcome output = gpib->output(DeviceAddress{1, -1}, "x", true);
  EXPECT_EQ(output, BUS_E_TIMEOUT);
  EXPECT_EQ(output.words, "no listener at primary address 1" + board);
  const BusOutcome clear = gpib->clearDevice(DeviceAddress{5, 3});
  EXPECT_EQ(clear, BUS_E_TIMEOUT);
  EXPECT_EQ(clear.words, "no listener at primary address 5, secondary address 3" + board);
  const BusOutcome clearAll = gpib->clearAll();
  EXPECT_EQ(clearAll, BUS_E_TIMEOUT);
  EXPECT_EQ(clearAll.words, "no device listens" + board);

  auto stalled = openGpib("image=100000,stall=10", "stalled", 0.01);
  ASSERT_TRUE(stalled) << problem_;
  ASSERT_EQ(stalled->output(DeviceAddress{1, -1}, "hardcopy start\r\n", true), BUS_OK);
  char buffer[100];
  const EnterResult timedOut =
      stalled->enter(DeviceAddress{1, -1}, buffer, sizeof buffer, {true, false, '\n'});
  EXPECT_EQ(timedOut.outcome, BUS_E_TIMEOUT);
  EXPECT_EQ(timedOut.outcome.words, "");
}

void expectOneLine(const std::string& problem) {
  EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  EXPECT_NE(problem.find("QVX_INTERFACE"), std::string::npos) << problem;
}

TEST_F(GpibBackendTest, ABoardThatDoesNotAnswerIsReportedInWordsWithHowToMendIt) {
  struct Case {
    std::string options;
    TextView board;
    std::string hint;
  } cases[] = {
      {"driver=absent", "0",
       "cannot open /dev/gpib0 (is the driver loaded and gpib_config "
       "run?), or choose another QVX_INTERFACE"},
      {"board=3", "0",
       "board 0 is not configured in gpib.conf (iberr 4, invalid "
       "argument); add it there and run gpib_config --minor 0, or choose another QVX_INTERFACE"},
      {"board=3", "15",
       "board 15 is not configured in gpib.conf (iberr 4, invalid "
       "argument); add it there and run gpib_config --minor 15, or choose another QVX_INTERFACE"},
      {"fault=absent", "0",
       "linux-gpib board 0 does not answer (iberr 7, no such board); "
       "configure it in gpib.conf and run gpib_config --minor 0, or choose another QVX_INTERFACE"},
      {"pad=31", "0",
       "linux-gpib board 0 reports bus address 31; correct its pad and sad "
       "in gpib.conf, or choose another QVX_INTERFACE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " gpib:" + Text(c.board));
    EXPECT_FALSE(openGpib(c.options, "trace", 30, c.board));
    EXPECT_EQ(problem_, c.hint);
  }
  EXPECT_TRUE(openGpib("board=3", "trace", 30, "3")) << problem_;
}

TEST_F(GpibBackendTest, AMissingLibrarySaysToBuildAndConfigureLinuxGpib) {
  EXPECT_FALSE(takeBackend(openGpibBackend("gpib:0", 30, path("libgpib.so.0")), problem_));
  expectOneLine(problem_);
  EXPECT_NE(problem_.find(path("libgpib.so.0") + " cannot be loaded"),
            std::string::npos)
      << problem_;
  EXPECT_NE(problem_.find("; build linux-gpib from its source (its kernel modules and "
                          "libgpib.so.0), configure board 0 in gpib.conf and run gpib_config, "
                          "or choose another QVX_INTERFACE"),
            std::string::npos)
      << problem_;
}

TEST_F(GpibBackendTest, ALibraryWithoutTheBoardFunctionsIsNoLinuxGpib) {
  EXPECT_FALSE(takeBackend(openGpibBackend("gpib:0", 30, "libc.so.6"), problem_));
  expectOneLine(problem_);
  EXPECT_NE(problem_.find("libc.so.6 has no ibask"), std::string::npos) << problem_;
}

TEST_F(GpibBackendTest, TheBoardIndexIsANumberFromZeroToFifteen) {
  for (TextView setting : {"gpib", "gpib:", "gpib:16", "gpib:99", "gpib:01", "gpib:-1", "gpib:+1",
                           "gpib: 1", "gpib:1x", "gpib:x", "gpib:100", "gpib:0:0"}) {
    EXPECT_FALSE(takeBackend(openGpibBackend(setting, 30, QVX_GPIB_STANDIN_LIBRARY), problem_))
        << setting;
    EXPECT_NE(problem_.find("the board index must be"),
              std::string::npos)
        << problem_;
  }
}

}  // namespace
