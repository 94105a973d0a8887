// The client against a server that misbehaves: each fault ends in the
// adapter error it maps onto (or a problem line when the session cannot be
// opened), within the time-out and its margin, and the chunks taken before
// it are whole.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "backends/bus_codes.h"
#include "backends/hardcopy_run.h"
#include "backends/hislip/hislip_messages.h"
#include "harness/wait_until.h"
#include "hislip_fixture.h"
#include "support/counting_image.h"
#include "support/manual_clock.h"
#include "support/wait_promise.h"

namespace {

using namespace hisliptest;

constexpr double TIMEOUT_SECONDS = 0.3;
constexpr double MARGIN_SECONDS = WAIT_PROMISE_SECONDS + 0.5;  // the promise, and room for a busy machine

struct Hostile {
  const char* what;
  Fault fault;
  const char* options;
  uint64_t stopAfter;
  // When the session cannot be opened: what the problem line says.
  const char* problem;
  RunStep failedAt;
  int error;
  size_t imageKept;
  // The message the client sent last, when it answers the fault itself.
  int lastSent;
};

const Hostile HOSTILE[] = {
    {"FatalErrorAtInitialize", Fault::FATAL_AT_INITIALIZE, "image=10", 0,
     "ended the session with FatalError 4 (maximum number of clients exceeded): no more sessions",
     RunStep::DONE, 0, 0, -1},
    {"InitializeNeverAnswered", Fault::SILENT_AT_INITIALIZE, "image=10", 0,
     "the server did not answer Initialize", RunStep::DONE, 0, 0, -1},
    {"AnotherMajorVersion", Fault::VERSION_2, "image=10", 0,
     "the server speaks HiSLIP 2.0, this client 1.0", RunStep::DONE, 0, 0, -1},
    {"AsyncChannelNeverAnswered", Fault::SILENT_ASYNC, "image=10", 0,
     "the server did not answer on the asynchronous channel", RunStep::DONE, 0, 0, -1},
    {"OverlapModePreferred", Fault::OVERLAP, "image=10", 0, nullptr, RunStep::DONE, 0, 10, -1},
    // The client's FatalError may be lost here: it closes with the rest of
    // the large message unread, which resets the connection.
    {"MessageLargerThanAnnounced", Fault::OVERSIZED, "image=10", 0, nullptr, RunStep::REPLY,
     BUS_E_UNKNOWN, 0, -1},
    {"HeaderWithoutPrologue", Fault::BAD_HEADER, "image=10", 0, nullptr, RunStep::REPLY,
     BUS_E_UNKNOWN, 0, hislip::FATAL_ERROR},
    {"ErrorForAnAnswer", Fault::ERROR_ON_DATA, "image=10", 0, nullptr, RunStep::REPLY,
     BUS_E_UNKNOWN, 0, hislip::DATA_END},
    {"StoppedMidTransfer", Fault::STOP_AFTER, "image=9000", 5004, nullptr, RunStep::CHUNK,
     BUS_E_UNKNOWN, 4000, -1},
    {"FatalErrorMidTransfer", Fault::FATAL_AFTER, "image=9000", 5004, nullptr, RunStep::CHUNK,
     BUS_E_UNKNOWN, 4000, -1},
    {"VendorMessageBeforeTheAnswer", Fault::VENDOR_MESSAGE, "image=10", 0, nullptr,
     RunStep::DONE, 0, 10, hislip::ERROR},
    {"StalledImage", Fault::NONE, "image=9000,stall=5000", 0, nullptr, RunStep::CHUNK,
     BUS_E_TIMEOUT, 4000, -1},
};

class HislipHostile : public ::testing::TestWithParam<Hostile> {};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.what; }

INSTANTIATE_TEST_SUITE_P(Hislip, HislipHostile, ::testing::ValuesIn(HOSTILE),
                         [](const ::testing::TestParamInfo<Hostile>& p) {
                           return std::string(p.param.what);
                         });

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A server that leaves a message unanswered tells a clock held for it, and
// its time-out is decided there, within the promise alone.
bool leavesUnanswered(Fault fault) {
  return fault == Fault::SILENT_AT_INITIALIZE || fault == Fault::SILENT_ASYNC;
}

TEST_P(HislipHostile, EndsInItsErrorWithinTheTimeOut) {
  const Hostile& c = GetParam();
  ServerSetup setup;
  setup.fault = c.fault;
  setup.stopAfter = c.stopAfter;
  setup.responseSize = 1000;
  ManualClock clock(ManualClock::HELD_FOR_PEER);
  std::optional<ClockScope> scope;
  if (leavesUnanswered(c.fault)) {
    setup.clock = &clock;
    scope.emplace(clock);
  }
  auto server = startServer(c.options, setup);
  ASSERT_NE(server->port(), 0);
  std::string problem;
  auto start = std::chrono::steady_clock::now();
  auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
  EXPECT_LE(secondsSince(start), TIMEOUT_SECONDS + MARGIN_SECONDS);
  if (scope) {
    EXPECT_GE(clock.secondsMoved(), TIMEOUT_SECONDS);
  }
  EXPECT_LE(clock.secondsMoved(), TIMEOUT_SECONDS + WAIT_PROMISE_SECONDS);
  if (c.problem != nullptr) {
    EXPECT_FALSE(bus);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_NE(problem.find("; check the host"), std::string::npos) << problem;
    return;
  }
  ASSERT_TRUE(bus) << problem;
  start = std::chrono::steady_clock::now();
  const HardcopyRun run = runHardcopy(*bus);
  EXPECT_EQ(run.failedAt, c.failedAt);
  EXPECT_EQ(run.error, c.error);
  // What the program keeps: the chunks before the one that failed.
  Text kept = run.image;
  if (run.failedAt == RunStep::CHUNK) kept.resize(kept.size() - run.chunks.back().stored);
  EXPECT_EQ(kept, countingImage(c.imageKept));
  EXPECT_LE(secondsSince(start), TIMEOUT_SECONDS + MARGIN_SECONDS);
  if (c.lastSent >= 0) {
    EXPECT_TRUE(waitUntil(
        [&] { return server->seen().back().header.type == c.lastSent; }, 5));
  }
}

}  // namespace
