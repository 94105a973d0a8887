// The VXI-11 back end against qvx-sim-server, as a gateway (gpib0) and as
// a LAN instrument (inst0), at the BusBackend level.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "backends/backend.h"
#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "bus/backend_table.h"
#include "bus/error_state.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/same_trace.h"

namespace {

using namespace vxi11test;

constexpr double TIMEOUT_SECONDS = 5;
constexpr double SHORT_TIMEOUT_SECONDS = 0.3;

std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "vxi11-" + std::to_string(::getpid()) + "-" + name;
}

// The data bytes from the instrument in a trace.
size_t bytesIn(const std::string& trace) {
  size_t count = 0;
  for (const std::string& line : linesOf(trace)) count += line.rfind("IN ", 0) == 0;
  return count;
}

std::string settingFor(const ServerProcess& server, const std::string& name) {
  return "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/" + name;
}

// A port on 127.0.0.1 that takes one connection and closes it at once, as
// a service that does not speak VXI-11 may.
class ClosingPort {
 public:
  ClosingPort() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    closer_ = std::thread([this] {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection >= 0) close(connection);
    });
  }
  ~ClosingPort() {
    shutdown(listener_, SHUT_RDWR);  // ends an accept that got nobody
    closer_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_;
  uint16_t port_ = 0;
  std::thread closer_;
};

// A server with the simulated bus's options, and back ends on it.
struct Served {
  explicit Served(const std::string& simOptions)
      : server({"--no-portmap", simOptions}) {}
  std::unique_ptr<BusBackend> open(const std::string& name, double timeout = TIMEOUT_SECONDS) {
    problem.clear();
    return takeBackend(openBusBackend(settingFor(server, name), timeout), problem);
  }
  ServerProcess server;
  std::string problem;
};

class BothForms : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Vxi11, BothForms, ::testing::Values("gpib0", "inst0"));

TEST_P(BothForms, HardcopyComesWholeWithTheTerminationBitsOfEachChunk) {
  struct Case {
    size_t imageSize;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {4000, {{2000, 1}, {2000, 5}}},
      {4001, {{2000, 1}, {2000, 1}, {1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imageSize);
    Served served("image=" + std::to_string(c.imageSize));
    ASSERT_NE(served.server.port(), 0) << served.server.problem();
    auto bus = served.open(GetParam());
    ASSERT_TRUE(bus) << served.problem;
    const HardcopyRun run = runHardcopy(*bus);
    ASSERT_EQ(run.failedAt, RunStep::DONE) << "error " << run.error;
    EXPECT_EQ(run.format, "BMP\n");
    EXPECT_EQ(run.formatTermination, 4);
    EXPECT_EQ(run.chunks, c.chunks);
    EXPECT_TRUE(run.image == countingImage(c.imageSize));
    bus.reset();
    EXPECT_TRUE(served.server.stop()) << "the server did not end cleanly";
  }
}

// Which conditions end an input, as the rules say; the byte that ends it
// stays in it.
TEST_P(BothForms, InputEndsAsItsRulesSay) {
  struct Case {
    EnterRules rules;
    size_t count;
    const char* reply;
    int termination;
  };
  const Case cases[] = {
      {{true, false, '\n'}, 80, "BMP\n", 4},
      {{true, true, '\n'}, 80, "BMP\n", 6},
      {{false, true, '\n'}, 80, "BMP\n", 2},
      {{true, true, 'M'}, 80, "BM", 2},
      {{true, false, '\n'}, 2, "BM", 1},
      {{true, false, '\n'}, 4, "BMP\n", 5},
      {{true, false, '\n'}, 0, "", 1},
  };
  Served served("");
  auto bus = served.open(GetParam());
  ASSERT_TRUE(bus) << served.problem;
  ASSERT_EQ(bus->reset(), BUS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_EQ(bus->output(QVX_INSTRUMENT, FORMAT_QUERY, true), BUS_OK);
    Text buffer(100, '.');
    const EnterResult r = bus->enter(QVX_INSTRUMENT, buffer.data(), c.count, c.rules);
    ASSERT_EQ(r.outcome, BUS_OK);
    EXPECT_EQ(buffer.substr(0, r.stored), c.reply);
    EXPECT_EQ(buffer.substr(r.stored), Text(100 - r.stored, '.'));
    EXPECT_EQ(r.termination, c.termination);
  }
}

// EOI off: the reply's last byte does not end the input, which then waits
// for bytes that never come.
TEST_P(BothForms, InputWithEoiOffWaitsPastTheEnd) {
  Served served("");
  auto bus = served.open(GetParam(), SHORT_TIMEOUT_SECONDS);
  ASSERT_TRUE(bus) << served.problem;
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, FORMAT_QUERY, true), BUS_OK);
  Text buffer(80, ' ');
  EXPECT_EQ(bus->enter(QVX_INSTRUMENT, buffer.data(), 80, {false, false, '\n'}).outcome,
            BUS_E_TIMEOUT);
}

// An instrument that sends 2000 bytes every half second, with a time-out
// of a second: the server answers a read of 64 KiB with what came by its
// io_timeout, and the LAN instrument's link asks again within the input's
// own wait, so no chunk times out.
TEST(Vxi11LanInstrument, APacedInstrumentDoesNotTimeOut) {
  Served served("image=9000,rate=4000");
  auto bus = served.open("inst0", 1);
  ASSERT_TRUE(bus) << served.problem;
  const HardcopyRun run = runHardcopy(*bus);
  EXPECT_EQ(run.failedAt, RunStep::DONE);
  EXPECT_TRUE(run.image == countingImage(9000));
  ASSERT_EQ(run.chunks.size(), 5u);
}

TEST(Vxi11Gateway, WritesTheSameBusTraceAsTheInProcessSimulator) {
  const std::string gatewayTrace = tempPath("gateway.trace");
  const std::string simTrace = tempPath("sim.trace");
  ::unlink(gatewayTrace.c_str());
  ::unlink(simTrace.c_str());
  {
    Served served("image=4001,trace=" + gatewayTrace);
    auto bus = served.open("gpib0");
    ASSERT_TRUE(bus) << served.problem;
    ASSERT_EQ(runHardcopy(*bus).failedAt, RunStep::DONE);
  }
  {
    std::string problem;
    auto bus =
        takeBackend(openBusBackend("sim:image=4001,trace=" + simTrace, TIMEOUT_SECONDS), problem);
    ASSERT_TRUE(bus) << problem;
    ASSERT_EQ(runHardcopy(*bus).failedAt, RunStep::DONE);
  }
  const std::string expected = readHostFile(simTrace);
  ASSERT_EQ(expected.rfind("IFC\nREN 1\nATN 14\nATN 3F\nATN 5E\nATN 21\nOUT 68\n", 0), 0u)
      << expected.substr(0, 200);
  EXPECT_TRUE(sameTrace(readHostFile(gatewayTrace), expected));
  ::unlink(gatewayTrace.c_str());
  ::unlink(simTrace.c_str());
}

// A LAN instrument has no bus to reset, and its clear is device_clear, an
// SDC; a gateway clears one device with device_clear on its device link.
TEST(Vxi11Clears, ReachTheBusAsSdcOrDcl) {
  const char* const SDC_TO_1 = "ATN 3F\nATN 5E\nATN 21\nATN 04\n";
  struct Case {
    const char* name;
    std::function<BusOutcome(BusBackend&)> calls;
    std::string trace;
  };
  const Case cases[] = {
      {"inst0", [](BusBackend& bus) { return bus.reset(); }, ""},
      {"inst0", [](BusBackend& bus) { return bus.clearAll(); }, SDC_TO_1},
      {"inst0", [](BusBackend& bus) { return bus.clearDevice(QVX_INSTRUMENT); }, SDC_TO_1},
      {"gpib0", [](BusBackend& bus) { return bus.clearAll(); }, "ATN 14\n"},
      {"gpib0", [](BusBackend& bus) { return bus.clearDevice(QVX_INSTRUMENT); }, SDC_TO_1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.trace));
    const std::string trace = tempPath("clear.trace");
    ::unlink(trace.c_str());
    Served served("trace=" + trace);
    auto bus = served.open(c.name);
    ASSERT_TRUE(bus) << served.problem;
    EXPECT_EQ(c.calls(*bus), BUS_OK);
    served.server.stop();
    EXPECT_EQ(readHostFile(trace), c.trace);
    ::unlink(trace.c_str());
  }
}

// Faults of the simulated bus reach the client as the in-process run gives
// them; the run stops there, as the program does.
struct FaultCase {
  const char* what;
  const char* options;
  const char* name;
  RunStep step;
  int error;
};

const FaultCase FAULT_CASES[] = {
    {"NotControllerGateway", "fault=not-controller", "gpib0", RunStep::RESET, BUS_E_NOT_CONTROLLER},
    {"NoInstrumentGateway", "fault=no-instrument", "gpib0", RunStep::CLEAR, BUS_E_TIMEOUT},
    {"NoInstrumentLan", "fault=no-instrument", "inst0", RunStep::CLEAR, BUS_E_TIMEOUT},
    {"StallGateway", "image=5000,stall=2500", "gpib0", RunStep::CHUNK, BUS_E_TIMEOUT},
    {"StallLan", "image=5000,stall=2500", "inst0", RunStep::CHUNK, BUS_E_TIMEOUT},
};

class Vxi11Faults : public ::testing::TestWithParam<FaultCase> {};

INSTANTIATE_TEST_SUITE_P(Each, Vxi11Faults, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_P(Vxi11Faults, EndTheRunAtTheirStepWithTheirCode) {
  const FaultCase& c = GetParam();
  Served served(c.options);
  auto bus = served.open(c.name, SHORT_TIMEOUT_SECONDS);
  ASSERT_TRUE(bus) << served.problem;
  const HardcopyRun run = runHardcopy(*bus, AfterFailure::STOP);
  EXPECT_EQ(run.failedAt, c.step);
  EXPECT_EQ(run.error, c.error);
}

// SIGTERM ends the server at once, also while a request waits for the bus;
// the waiting client then sees its connection go.
TEST(Vxi11Server, StopsWhileARequestWaitsForTheBus) {
  const std::string trace = tempPath("stall.trace");
  ::unlink(trace.c_str());
  Served served("image=5000,stall=2500,trace=" + trace);
  auto bus = served.open("inst0", 60);
  ASSERT_TRUE(bus) << served.problem;
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "hardcopy start\r\n", true), BUS_OK);
  int result = -1;
  std::thread reader([&] {
    Text buffer(4000, ' ');
    result = bus->enter(QVX_INSTRUMENT, buffer.data(), buffer.size(), {true, false, '\n'}).outcome.backendNumber();
  });
  const bool stalled = waitUntil([&] { return bytesIn(readHostFile(trace)) == 2500; }, 10);
  EXPECT_TRUE(stalled);
  EXPECT_TRUE(served.server.stop());
  reader.join();
  EXPECT_EQ(result, BUS_E_UNKNOWN);
  ::unlink(trace.c_str());
}

TEST(Vxi11Open, UnusableSettingsGiveNoBackEndAndAProblemLine) {
  Served absent("fault=absent");
  for (const char* name : {"gpib0", "inst0"}) {
    EXPECT_FALSE(absent.open(name));
    EXPECT_NE(absent.problem.find("(VXI-11 error 3, device not accessible)"), std::string::npos)
        << absent.problem;
  }
  Served served("");
  for (const char* name : {"gpib1", "gpib0,31", "nothing"}) {
    EXPECT_FALSE(served.open(name)) << name;
    EXPECT_NE(served.problem.find("refused the link"), std::string::npos) << served.problem;
  }

  std::string problem;
  const std::string setting = "vxi11://127.0.0.1:" + std::to_string(unusedLoopbackPort());
  EXPECT_FALSE(takeBackend(openBusBackend(setting, TIMEOUT_SECONDS), problem));
  EXPECT_EQ(problem.rfind("QVX_INTERFACE=" + setting + ": the host 127.0.0.1 refused the connection",
                          0),
            0u)
      << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos);

  EXPECT_FALSE(
      takeBackend(openBusBackend("vxi11://no-such-host.invalid/gpib0", TIMEOUT_SECONDS), problem));
  EXPECT_NE(problem.find("the host name no-such-host.invalid cannot be found ("), std::string::npos)
      << problem;

  // A server that does not answer create_link is not helped by another
  // name; its time-out is decided on a clock held for it.
  {
    ManualClock clock(ManualClock::HELD_FOR_PEER);
    ClockScope scope(clock);
    FakeVxi11Server silent([](const FakeCall&) { return FakeReply{}; },
                           {.answerCreateLink = false, .clock = &clock});
    EXPECT_FALSE(takeBackend(
        openBusBackend("vxi11://127.0.0.1:" + std::to_string(silent.port()) + "/gpib0",
                       SHORT_TIMEOUT_SECONDS),
        problem));
  }
  EXPECT_NE(problem.find("did not answer create_link for gpib0"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("name the"), std::string::npos) << problem;

  // Nor is one that closes the connection, and a longer time-out would not help.
  ClosingPort closing;
  EXPECT_FALSE(
      takeBackend(openBusBackend("vxi11://127.0.0.1:" + std::to_string(closing.port()) + "/inst0",
                                 TIMEOUT_SECONDS),
                  problem));
  EXPECT_NE(problem.find("closed the connection at create_link for inst0: is this a VXI-11 port?"),
            std::string::npos)
      << problem;
  EXPECT_EQ(problem.find("QVX_TIMEOUT"), std::string::npos) << problem;
}

}  // namespace
