// The VXI-11 back end's time-outs decided on a moved clock: the same
// gateway, read without an answer, as a whole run shows it on the real
// clock (vxi11_whole_run_test.cc), here in process and without the wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "backends/vxi11/fake_gateway.h"
#include "bus/backend_table.h"
#include "support/counting_image.h"
#include "support/manual_clock.h"

namespace {

using namespace vxi11test;

constexpr double TIMEOUT_SECONDS = 2;
// What a wait may last past its time-out: the room left for the server's
// own answer, and a little for the steps after it.
constexpr double MARGIN_SECONDS = 0.25;

// A read that the server never answers ends at the time-out and is
// aborted; one that its own io_timeout answer ends needs no abort. Either
// way the first two chunks are kept and both links are destroyed.
TEST(Vxi11OnAMovedClock, AReadWithoutAnswerEndsWithinTheTimeOut) {
  struct Case {
    const char* what;
    FakeReply ending;
    size_t aborts;
  };
  FakeReply ioTimeoutAnswer{FakeReply::RESULT, fakeReadResult(15, 0, "")};
  ioTimeoutAnswer.atIoTimeout = true;
  const Case cases[] = {{"NoAnswer", {FakeReply::NONE, ""}, 1}, {"IoTimeoutAnswer", ioTimeoutAnswer, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock(ManualClock::HELD_FOR_PEER);
    ClockScope scope(clock);
    FakeVxi11Server fake(fakeGatewayScript({9000, 4000, c.ending}), {.clock = &clock});
    std::string problem;
    auto bus = takeBackend(
        openBusBackend("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/gpib0", TIMEOUT_SECONDS),
        problem);
    ASSERT_TRUE(bus) << problem;
    const HardcopyRun run = runHardcopy(*bus);
    EXPECT_EQ(run.failedAt, RunStep::CHUNK);
    EXPECT_EQ(run.error, BUS_E_TIMEOUT);
    EXPECT_TRUE(run.image == countingImage(4000));
    EXPECT_GE(clock.secondsMoved(), TIMEOUT_SECONDS);
    EXPECT_LE(clock.secondsMoved(), TIMEOUT_SECONDS + MARGIN_SECONDS);
    bus.reset();
    const std::vector<std::string> log = fake.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "device_abort"), static_cast<long>(c.aborts));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"destroy_link", "destroy_link"}));
  }
}

}  // namespace
