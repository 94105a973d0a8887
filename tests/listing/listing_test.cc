// The listing's places, each against a stand-in or a server of the tests:
// the identity as listed, gpib boards through the stand-in libgpib.so.0
// (with what the bus saw), VXI-11 hosts and HiSLIP services as the sweeps
// would hand them over, and those that take the connection but do not
// answer, or answer without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/gpib/gpib_backend.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "backends/hislip/hislip_test_server.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "backends/vxi11/vxi11_client.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "harness/scratch_directory.h"
#include "backends/found_instrument.h"
#include "backends/gpib/gpib_listing.h"
#include "backends/hislip/hislip_listing.h"
#include "backends/identification.h"
#include "backends/vxi11/vxi11_listing.h"
#include "support/captured_stderr.h"
#include "support/host_files.h"
#include "support/manual_clock.h"

namespace {

using namespace vxi11test;

constexpr const char* SIMULATED_IDENTITY = "QVX,SIMULATED,0,1.0";
// How long one identification may take: its wait, the closing after it,
// and room for a loaded machine.
constexpr auto IDENTIFY_BOUND =
    std::chrono::duration<double>(IDENTIFY_SECONDS + Vxi11Client::LEAVE_SECONDS + 0.1);

// How long a call took.
template <typename Call>
std::chrono::duration<double> timed(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

std::vector<std::string> linesOfFound(const std::vector<FoundInstrument>& found) {
  std::vector<std::string> lines;
  for (const FoundInstrument& instrument : found) lines.push_back(listingLine(instrument));
  return lines;
}

TEST(ListingIdentity, TheAnswerIsListedOnOneLineOfPrintableText) {
  struct Case {
    std::string answer;
    std::string listed;
  };
  const Case cases[] = {
      {"QVX,SIMULATED,0,1.0\n", "QVX,SIMULATED,0,1.0"},
      {"MAKER,MODEL,SN1,2.0\r\n", "MAKER,MODEL,SN1,2.0"},
      {"", "-"},
      {"\n", "-"},
      {"A\x1b[2JB\nC\x82", "A?[2JB?C?"},  // no byte can act on the terminal
      {std::string(300, 'x'), std::string(IDENTITY_LIMIT, 'x')},
      {"M\xC2\x9B""2J\xE2\x80\xAEX", "M?2J?X"},  // CSI and RIGHT-TO-LEFT OVERRIDE in UTF-8
      {"Caf\xC3\xA9,\xE4\xB8\xAD", "Caf\xC3\xA9,\xE4\xB8\xAD"},  // UTF-8 text as it came
      {std::string(IDENTITY_LIMIT - 1, 'x') + "\xC3\xA9", std::string(IDENTITY_LIMIT - 1, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(identityText(c.answer), c.listed) << c.answer;
  EXPECT_EQ(listingLine({"gpib:0", "-"}), "gpib:0  -\n");
}

struct ListingGpib : ::testing::Test {
  ScratchDirectory scratch;
  std::string trace() const { return scratch.path + "/bus.trace"; }
  PlaceReport list(const std::string& options) {
    setenv("QVX_GPIB_STANDIN", ("trace=" + trace() + options).c_str(), 1);
    PlaceReport report = listGpibInstruments(QVX_GPIB_STANDIN_LIBRARY, Deadline::after(1.5));
    unsetenv("QVX_GPIB_STANDIN");
    return report;
  }
};

TEST_F(ListingGpib, TheListenerIsAskedItsIdentityAndNothingElseChanges) {
  const PlaceReport report = list("");
  EXPECT_EQ(linesOfFound(report.found),
            std::vector<std::string>{"GPIB0::1::INSTR  " + std::string(SIMULATED_IDENTITY) + "\n"});
  const std::vector<std::string> bus = linesOf(readHostFile(trace()));
  for (const std::string& line : bus) {
    // No IFC, no REN, no DCL or SDC: the bus sees addressing and the query.
    EXPECT_TRUE(line.rfind("ATN ", 0) == 0 || line.rfind("OUT ", 0) == 0 ||
                line.rfind("IN ", 0) == 0)
        << line;
    EXPECT_NE(line, "ATN 14");
    EXPECT_NE(line, "ATN 04");
  }
  // The instrument is left unaddressed after its answer.
  const auto lastIn = std::find_if(bus.rbegin(), bus.rend(), [](const std::string& line) {
    return line.rfind("IN ", 0) == 0;
  });
  ASSERT_NE(lastIn, bus.rend());
  ASSERT_GE(lastIn - bus.rbegin(), 2);
  EXPECT_EQ(*(lastIn - 1), "ATN 5F");
  EXPECT_EQ(*(lastIn - 2), "ATN 3F");
}

TEST_F(ListingGpib, ABoardWithoutListenersListsNothingAndSaysWhy) {
  struct Case {
    const char* options;
    std::string looked;
  };
  const Case cases[] = {
      {",fault=no-instrument", "linux-gpib board 0: no listener"},
      {",fault=not-controller", "linux-gpib board 0: ibln failed, " + gpibErrorWords(GPIB_ECIC)},
      {",board=3,fault=no-instrument", "linux-gpib board 3: no listener"},
      {",driver=absent", "linux-gpib boards 0 to 15: none opens"},
  };
  for (const Case& c : cases) {
    const PlaceReport report = list(c.options);
    EXPECT_TRUE(report.found.empty()) << c.options;
    EXPECT_EQ(report.looked, c.looked);
  }
}

// With one board configured, the library writes a line of its own for
// every other board asked about; none of them reaches the listing's
// standard error, where a call outside the listing still writes its line.
TEST_F(ListingGpib, TheLibrarysLinesForBoardsNotConfiguredStayOffStandardError) {
  PlaceReport report;
  EXPECT_EQ(capturedStandardError(scratch.path + "/stderr",
                                  [&] { report = list(",board=3,complain=yes"); }),
            "");
  EXPECT_EQ(linesOfFound(report.found),
            std::vector<std::string>{"GPIB3::1::INSTR  " + std::string(SIMULATED_IDENTITY) + "\n"});
  setenv("QVX_GPIB_STANDIN", "board=3,complain=yes", 1);
  EXPECT_EQ(capturedStandardError(scratch.path + "/stderr",
                                  [] { const OpenedBackend opened = openGpibBackend("gpib:0", 1, QVX_GPIB_STANDIN_LIBRARY); }),
            "libgpib: invalid descriptor\n");
  unsetenv("QVX_GPIB_STANDIN");
}

TEST(ListingVxi11, EachHostIsAskedThroughInst0) {
  ServerProcess server({"--no-portmap"});
  ASSERT_NE(server.port(), 0) << server.problem();
  FakeSetup refusing;
  refusing.createLinkError = 3;  // device not accessible: a gateway has no inst0
  FakeVxi11Server gateway([](const FakeCall&) { return FakeReply{}; }, refusing);
  const std::vector<HostPort> hosts = {
      {"127.0.0.1", server.port()},
      {"127.0.0.1", gateway.port()},
      {"127.0.0.1", unusedLoopbackPort()},  // not reachable: not listed
  };
  EXPECT_EQ(linesOfFound(identifyVxi11Hosts(hosts, Deadline::after(1.5))),
            (std::vector<std::string>{
                "vxi11://127.0.0.1/inst0  " + std::string(SIMULATED_IDENTITY) + "\n",
                "vxi11://127.0.0.1/gpib0  -\n",
            }));
  // Nothing but the link and its closing reached the gateway.
  EXPECT_TRUE(gateway.calls().empty());
}

TEST(ListingHislip, EachServiceIsAskedInASessionOfItsOwn) {
  ServerProcess server({"--no-portmap"});
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  const std::vector<HostPort> services = {
      {"127.0.0.1", server.hislipPort()},
      {"127.0.0.1", unusedLoopbackPort()},
  };
  EXPECT_EQ(linesOfFound(identifyHislipServices(services, Deadline::after(1.5))),
            std::vector<std::string>{"hislip://127.0.0.1:" + std::to_string(server.hislipPort()) +
                                     "  " + SIMULATED_IDENTITY + "\n"});
}

// A server that answers every device_read at once, with no byte and no
// END: the listing asks its deadline on every read, and the host is listed
// without an identity once the identification's wait is over.
TEST(ListingVxi11, AServerThatAnswersEveryReadWithNothingIsListedWithoutIdentity) {
  FakeVxi11Server endless([](const FakeCall& call) {
    if (call.procedure == DEVICE_WRITE)
      return FakeReply{FakeReply::RESULT, Xdr().word(0).word(call.word(4)).bytes};
    return FakeReply{FakeReply::RESULT, Xdr().word(0).word(0).opaque("").bytes};
  });
  std::vector<FoundInstrument> found;
  const auto took = timed([&] {
    found = identifyVxi11Hosts({{"127.0.0.1", endless.port()}}, Deadline::after(1.5));
  });
  EXPECT_EQ(linesOfFound(found), std::vector<std::string>{"vxi11://127.0.0.1/inst0  -\n"});
  EXPECT_GT(endless.calls().size(), 2u);  // it did answer, again and again
  EXPECT_LT(took, IDENTIFY_BOUND);
}

// A service that takes the connection but gives no session, or no answer,
// in time is there: listed with "-" within the identification's wait, on a
// moved clock.
TEST(ListingHislip, AServiceThatTakesTheConnectionButDoesNotAnswerIsListedWithoutIdentity) {
  struct Case {
    const char* what;
    hisliptest::Fault fault;
  };
  const Case cases[] = {
      {"never answers Initialize", hisliptest::Fault::SILENT_AT_INITIALIZE},
      {"never answers on the asynchronous channel", hisliptest::Fault::SILENT_ASYNC},
      {"refuses the session (too many clients)", hisliptest::Fault::FATAL_AT_INITIALIZE},
  };
  for (const Case& c : cases) {
    ManualClock clock(ManualClock::HELD_FOR_PEER);
    ClockScope scope(clock);
    hisliptest::ServerSetup setup;
    setup.fault = c.fault;
    setup.clock = &clock;
    hisliptest::HislipTestServer server(setup);
    const std::vector<FoundInstrument> found =
        identifyHislipServices({{"127.0.0.1", server.port()}}, Deadline::after(1.5));
    EXPECT_EQ(linesOfFound(found),
              std::vector<std::string>{"hislip://127.0.0.1:" + std::to_string(server.port()) +
                                       "  -\n"})
        << c.what;
    EXPECT_LT(clock.secondsMoved(), IDENTIFY_BOUND.count()) << c.what;
  }
}

}  // namespace
