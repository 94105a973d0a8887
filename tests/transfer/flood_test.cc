// Whole runs of cpy-qvx against peers that never stop talking: at one step
// of the run, a HiSLIP instrument or a VXI-11 server sends without end what
// the client passes over. Such a peer is a peer that does not answer: with
// QVX_TIMEOUT=0.5 the run reports the error of its step within a quarter of
// a second of the time-out, SIGINT and SIGTERM end it as a break within half
// a second, and every chunk taken before the flood is in the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/hislip/fake_hislip_server.h"
#include "backends/vxi11/fake_gateway.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"
#include "support/host_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A flood keeps the client's socket ready, so that only the real clock can
// end it: these runs stay on it, with a short time-out.
constexpr milliseconds TIMEOUT_BOUND{750};  // QVX_TIMEOUT=0.5 and a quarter of a second
constexpr milliseconds SIGNAL_BOUND{500};
// The flood is well under way, the client deep in it, when the signal comes.
constexpr uint64_t FLOODED_BEFORE_SIGNAL = 256 * 1024;

// What the table needs of either server.
struct FloodingPeer {
  virtual ~FloodingPeer() = default;
  virtual std::string setting() const = 0;
  virtual std::optional<Clock::time_point> floodStart() = 0;
  virtual uint64_t floodBytes() const = 0;
};

struct HislipPeer final : FloodingPeer {
  explicit HislipPeer(hisliptest::HislipFlood flood) : server({flood}) {}
  std::string setting() const override { return server.setting(); }
  std::optional<Clock::time_point> floodStart() override { return server.floodStart(); }
  uint64_t floodBytes() const override { return server.floodBytes(); }
  hisliptest::FakeHislipServer server;
};

// A LAN instrument that sends a numbered image of 9000 bytes, but floods
// create_link or, after 4000 bytes of the image, a read.
struct Vxi11Peer final : FloodingPeer {
  explicit Vxi11Peer(bool atCreateLink)
      : server(vxi11test::fakeGatewayScript({9000, 4000, {vxi11test::FakeReply::FLOOD, ""}}),
               {.floodCreateLink = atCreateLink}) {}
  std::string setting() const override {
    return "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0";
  }
  std::optional<Clock::time_point> floodStart() override { return server.floodStart(); }
  uint64_t floodBytes() const override { return server.floodBytes(); }
  vxi11test::FakeVxi11Server server;
};

struct Flood {
  const char* what;
  std::function<std::unique_ptr<FloodingPeer>()> start;
  // The report at QVX_TIMEOUT: a peer that floods the session's or link's
  // set-up is an interface that cannot be used.
  const char* timeoutReport;
  size_t kept;  // bytes of the image in the file
  // What standard output shows once the client is in the flood.
  const char* inTheFlood;
};

template <class Peer, class Arg>
std::function<std::unique_ptr<FloodingPeer>()> peer(Arg arg) {
  return [arg] { return std::make_unique<Peer>(arg); };
}

using hisliptest::HislipFlood;
constexpr const char* TIMEOUT = "HP-IB error # 100004";
constexpr const char* UNUSABLE = "HP-IB error # 100002";
constexpr const char* AT_SET_UP = "";
constexpr const char* AFTER_TWO_CHUNKS = "Transferring ..";

const Flood FLOODS[] = {
    {"HislipInterrupted", peer<HislipPeer>(HislipFlood::INTERRUPTED), TIMEOUT, 4000,
     AFTER_TWO_CHUNKS},
    {"HislipEmptyData", peer<HislipPeer>(HislipFlood::EMPTY_DATA), TIMEOUT, 4000,
     AFTER_TWO_CHUNKS},
    {"HislipStaleIds", peer<HislipPeer>(HislipFlood::STALE_DATA), TIMEOUT, 4000,
     AFTER_TWO_CHUNKS},
    {"HislipVendorTypes", peer<HislipPeer>(HislipFlood::VENDOR_TYPE), TIMEOUT, 4000,
     AFTER_TWO_CHUNKS},
    {"HislipServiceRequestsDuringInitialize",
     peer<HislipPeer>(HislipFlood::SERVICE_REQUEST_AT_INITIALIZE), UNUSABLE, 0, AT_SET_UP},
    {"HislipClearAcknowledgesDuringAClear",
     peer<HislipPeer>(HislipFlood::CLEAR_ACKNOWLEDGE_AT_CLEAR), TIMEOUT, 0, AT_SET_UP},
    {"Vxi11EmptyFragmentsDuringCreateLink", peer<Vxi11Peer>(true), UNUSABLE, 0, AT_SET_UP},
    {"Vxi11EmptyFragmentsDuringARead", peer<Vxi11Peer>(false), TIMEOUT, 4000,
     AFTER_TWO_CHUNKS},
};

class FloodRun : public ::testing::TestWithParam<Flood> {
 protected:
  ScratchDirectory scratch;

  ChildProgram program(const FloodingPeer& peer) const {
    return {QVX_BINARY,
            {},
            {"QVX_INTERFACE=" + peer.setting(), "QVX_TIMEOUT=0.5", "PATH=/usr/bin:/bin"},
            scratch.path};
  }

  std::string kept() const { return readHostFile(scratch.path + "/X"); }
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.what; }

INSTANTIATE_TEST_SUITE_P(Floods, FloodRun, ::testing::ValuesIn(FLOODS),
                         [](const ::testing::TestParamInfo<Flood>& p) {
                           return std::string(p.param.what);
                         });

// The time-out is measured to the report; what the run does after it (the
// file closed, a VXI-11 call aborted and the links closed) has bounds of its
// own.
TEST_P(FloodRun, EndsAtTheTimeOut) {
  const Flood& c = GetParam();
  const auto peer = c.start();
  std::optional<Clock::time_point> reported;
  RunHazards hazards;
  hazards.signalAfter = c.timeoutReport;
  hazards.actAfter = [&] { reported = Clock::now(); };
  const RedirectedRun run = runRedirected(program(*peer), "x\n", hazards);
  EXPECT_NE(run.out.find(c.timeoutReport), std::string::npos) << run.out;
  const std::optional<Clock::time_point> start = peer->floodStart();
  ASSERT_TRUE(start) << "no flood";
  ASSERT_TRUE(reported);
  EXPECT_LE(*reported - *start, TIMEOUT_BOUND)
      << std::chrono::duration_cast<milliseconds>(*reported - *start).count() << " ms";
  EXPECT_TRUE(kept() == countingImage(c.kept)) << kept().size() << " bytes kept";
}

TEST_P(FloodRun, EndsAsABreakOnASignal) {
  const Flood& c = GetParam();
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const auto peer = c.start();
    RunHazards hazards;
    hazards.signalNumber = signalNumber;
    hazards.signalAfter = c.inTheFlood;  // and then once the flood is well under way
    hazards.actAfter = [&] {
      waitUntil([&] { return peer->floodBytes() >= FLOODED_BEFORE_SIGNAL; }, 10);
    };
    const RedirectedRun run = runRedirected(program(*peer), "x\n", hazards);
    EXPECT_GE(peer->floodBytes(), FLOODED_BEFORE_SIGNAL);
    EXPECT_NE(run.out.find("*Break*"), std::string::npos) << run.out;
    EXPECT_GE(run.endAfterSignal.count(), 0);
    EXPECT_LE(run.endAfterSignal, SIGNAL_BOUND) << run.endAfterSignal.count() << " ms";
    EXPECT_TRUE(kept() == countingImage(c.kept)) << kept().size() << " bytes kept";
    std::remove((scratch.path + "/X").c_str());
  }
}

}  // namespace
