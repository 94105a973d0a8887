// A LAN instrument's link reads ahead: one device_read of up to 64 KiB
// serves the inputs that follow, each ended here as the server would have
// ended it; unread output is dropped by an output and a clear; the
// server's own time-out with bytes is bytes; an instrument that refuses the
// size is read with each input's count from then on. A gateway's device
// links are not read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/bus_codes.h"
#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "backends/vxi11/fake_gateway.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "bus/backend_table.h"
#include "support/counting_image.h"
#include "support/wire_trace_capture.h"

namespace {

using namespace vxi11test;

constexpr uint32_t READ_AHEAD = 65536;
constexpr uint32_t END = 4;
constexpr int COUNT = BUS_TERM_COUNT;
constexpr int MATCH = BUS_TERM_MATCH;
constexpr int EOI = BUS_TERM_EOI;
const EnterRules EOI_ONLY = {true, false, '\n'};

FakeReply readReply(uint32_t error, uint32_t reason, TextView data, bool atIoTimeout = false) {
  FakeReply reply{FakeReply::RESULT, fakeReadResult(error, reason, data)};
  reply.atIoTimeout = atIoTimeout;
  return reply;
}

// Reads get these replies in turn, the last one again and again; writes
// and clears are taken whole.
FakeVxi11Server::Script inTurn(std::vector<FakeReply> replies) {
  auto state = std::make_shared<std::pair<std::vector<FakeReply>, size_t>>(std::move(replies), 0);
  return [state](const FakeCall& call) {
    if (call.procedure == DEVICE_WRITE)
      return FakeReply{FakeReply::RESULT, Xdr().word(0).word(call.word(4)).bytes};
    if (call.procedure != DEVICE_READ) return FakeReply{FakeReply::RESULT, Xdr().word(0).bytes};
    auto& [list, next] = *state;
    return list[std::min(next++, list.size() - 1)];
  };
}

std::unique_ptr<BusBackend> open(const FakeVxi11Server& fake, const std::string& link,
                                 double timeout = 2) {
  std::string problem;
  auto bus = takeBackend(
      openBusBackend("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/" + link, timeout),
      problem);
  EXPECT_TRUE(bus) << problem;
  return bus;
}

std::vector<uint32_t> requestSizes(FakeVxi11Server& fake) {
  std::vector<uint32_t> sizes;
  for (const FakeCall& call : fake.calls())
    if (call.procedure == DEVICE_READ) sizes.push_back(call.word(1));
  return sizes;
}

struct Served {
  size_t count;
  EnterRules rules;
  Text bytes;
  int termination;
};

struct ServeCase {
  const char* what;
  std::vector<FakeReply> replies;
  std::vector<Served> inputs;
  size_t reads;
};

const Text FIVE_THOUSAND = countingImage(5000);

const ServeCase SERVE_CASES[] = {
    {"ChunksThenTheEnd",
     {readReply(0, END, FIVE_THOUSAND)},
     {{2000, EOI_ONLY, FIVE_THOUSAND.substr(0, 2000), COUNT},
      {2000, EOI_ONLY, FIVE_THOUSAND.substr(2000, 2000), COUNT},
      {2000, EOI_ONLY, FIVE_THOUSAND.substr(4000), EOI}},
     1},
    {"CountAndEndAtOneByte",
     {readReply(0, END, "abcd")},
     {{2, EOI_ONLY, "ab", COUNT}, {2, EOI_ONLY, "cd", COUNT | EOI}},
     1},
    {"TheMatchCharacter",
     {readReply(0, END, "ab\ncd\n")},
     {{80, {true, true, '\n'}, "ab\n", MATCH}, {80, {true, true, '\n'}, "cd\n", MATCH | EOI}},
     1},
    {"MatchingOffReadsPastIt",
     {readReply(0, END, "ab\ncd")},
     {{80, EOI_ONLY, "ab\ncd", EOI}},
     1},
    {"EoiOffGoesPastTheEnd",
     {readReply(0, END, "abc"), readReply(0, END, "defgh")},
     {{6, {false, false, '\n'}, "abcdef", COUNT}, {80, EOI_ONLY, "gh", EOI}},
     2},
    {"TheServersTimeOutWithBytesIsBytes",
     {readReply(15, 0, "0123"), readReply(15, 0, ""), readReply(0, END, "456789")},
     {{8, EOI_ONLY, "01234567", COUNT}, {8, EOI_ONLY, "89", EOI}},
     3},
};

TEST(Vxi11ReadAhead, InputsAreServedFromWhatCame) {
  for (const ServeCase& c : SERVE_CASES) {
    SCOPED_TRACE(c.what);
    FakeVxi11Server fake(inTurn(c.replies));
    auto bus = open(fake, "inst0");
    ASSERT_TRUE(bus);
    for (const Served& input : c.inputs) {
      Text buffer(input.count + 10, '.');
      const EnterResult r = bus->enter(QVX_INSTRUMENT, buffer.data(), input.count, input.rules);
      EXPECT_EQ(r.outcome, BUS_OK);
      EXPECT_EQ(buffer.substr(0, r.stored), input.bytes);
      EXPECT_EQ(buffer.substr(r.stored), Text(input.count + 10 - r.stored, '.'));
      EXPECT_EQ(r.termination, input.termination);
    }
    EXPECT_EQ(requestSizes(fake), std::vector<uint32_t>(c.reads, READ_AHEAD));
  }
}

// A link with a bus behind it asks for each input's own count: a
// gateway's interface, through its device link, or a device link named.
TEST(Vxi11ReadAhead, ALinkWithABusBehindItAsksForTheCount) {
  for (const char* link : {"gpib0", "gpib0,1", "GPIB1,5,3"}) {
    SCOPED_TRACE(link);
    FakeVxi11Server fake(inTurn({readReply(0, 1, "ab"), readReply(0, END, "cd")}));
    auto bus = open(fake, link);
    ASSERT_TRUE(bus);
    EXPECT_EQ(exchange(*bus, 2, 2).bytes, "ab");
    EXPECT_EQ(exchange(*bus, 2, 2).bytes, "cd");
    EXPECT_EQ(requestSizes(fake), (std::vector<uint32_t>{2, 2}));
  }
}

// What was not asked for never reaches a later input: an output or a
// clear drops it, and the trace says how much.
TEST(Vxi11ReadAhead, AnOutputOrAClearDropsTheUnreadOutput) {
  struct Case {
    const char* what;
    BusOutcome (*between)(BusBackend&);
  };
  const Case cases[] = {
      {"output", [](BusBackend& bus) { return bus.output(QVX_INSTRUMENT, "*CLS\n", true); }},
      {"clear", [](BusBackend& bus) { return bus.clearAll(); }},
      {"device clear", [](BusBackend& bus) { return bus.clearDevice(QVX_INSTRUMENT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedWireTrace trace;
    FakeVxi11Server fake(inTurn({readReply(0, END, "0123456789"), readReply(0, END, "new")}));
    auto bus = open(fake, "inst0");
    ASSERT_TRUE(bus);
    EXPECT_EQ(exchange(*bus, 4, 4).bytes, "0123");
    ASSERT_EQ(c.between(*bus), BUS_OK);
    EXPECT_EQ(exchange(*bus, 80, 80).bytes, "new");
    EXPECT_NE(trace.text().find("vxi11 unread output of 6 bytes dropped"), std::string::npos)
        << trace.text();
  }
}

// The server is asked to answer well before the input's deadline; a wait
// with nothing ends at the input's deadline and no later than its margin.
TEST(Vxi11ReadAhead, NothingByTheInputsDeadlineIsATimeOut) {
  ManualClock clock(ManualClock::HELD_FOR_PEER);
  ClockScope scope(clock);
  FakeVxi11Server fake(inTurn({readReply(15, 0, "", true)}), {.clock = &clock});
  auto bus = open(fake, "inst0", 1);
  ASSERT_TRUE(bus);
  const double start = clock.secondsMoved();
  EXPECT_EQ(exchange(*bus, 2000, 2000).result, BUS_E_TIMEOUT);
  const double took = clock.secondsMoved() - start;
  EXPECT_GE(took, 0.99);
  EXPECT_LE(took, 1.25);
  const std::vector<FakeCall> calls = fake.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls[0].word(2), 500u);  // half of the time-out
}

// An instrument that refuses 64 KiB but takes each input's count is read
// so from then on, and the trace says so; one whose error the count gets
// too has that error, and goes on being read ahead.
TEST(Vxi11ReadAhead, ARefusedSizeFallsBackToTheInputsCount) {
  CapturedWireTrace trace;
  FakeGateway instrument{4001};
  instrument.largestRequest = 2000;
  FakeVxi11Server fake(fakeGatewayScript(instrument));
  auto bus = open(fake, "inst0");
  ASSERT_TRUE(bus);
  const HardcopyRun run = runHardcopy(*bus);
  EXPECT_EQ(run.failedAt, RunStep::DONE);
  EXPECT_TRUE(run.image == countingImage(4001));
  const std::vector<uint32_t> sizes = requestSizes(fake);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0], READ_AHEAD);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), READ_AHEAD), 1);
  EXPECT_NE(trace.text().find("device_read of 65536 bytes refused with VXI-11 error 5, "
                              "parameter error"),
            std::string::npos)
      << trace.text();

  FakeVxi11Server failing(inTurn({readReply(4, 0, "")}));
  auto failingBus = open(failing, "inst0");
  ASSERT_TRUE(failingBus);
  for (int input = 0; input < 2; ++input) EXPECT_NE(exchange(*failingBus, 80, 80).result, BUS_OK);
  EXPECT_EQ(requestSizes(failing), (std::vector<uint32_t>{READ_AHEAD, 80, READ_AHEAD, 80}));
}

// A fallback read that gets no answer (the connection closed, or no reply
// by the deadline) says nothing of the size: read-ahead stays, and the
// trace claims no count that was taken.
TEST(Vxi11ReadAhead, AFallbackWithNoAnswerKeepsTheReadAhead) {
  const FakeReply unanswered[] = {{FakeReply::CLOSE, ""}, {FakeReply::NONE, ""}};
  for (const FakeReply& fallback : unanswered) {
    SCOPED_TRACE(fallback.kind);
    CapturedWireTrace trace;
    ManualClock clock(ManualClock::HELD_FOR_PEER);
    ClockScope scope(clock);
    FakeVxi11Server fake(inTurn({readReply(5, 0, ""), fallback}), {.clock = &clock});
    auto bus = open(fake, "inst0", 1);
    ASSERT_TRUE(bus);
    EXPECT_NE(exchange(*bus, 80, 80).result, BUS_OK);
    EXPECT_EQ(requestSizes(fake), (std::vector<uint32_t>{READ_AHEAD, 80}));
    EXPECT_EQ(trace.text().find("each read asks for its input's count"), std::string::npos)
        << trace.text();
  }
}

// A reply with more than 64 KiB is refused as any reply past its request.
TEST(Vxi11ReadAhead, AReplyPastTheRequestStoresNothing) {
  FakeVxi11Server fake(inTurn({readReply(0, END, Text(READ_AHEAD + 1, 'x'))}));
  auto bus = open(fake, "inst0");
  ASSERT_TRUE(bus);
  const Exchange e = exchange(*bus, 2000, 2000);
  EXPECT_EQ(e.result, BUS_E_UNKNOWN);
  EXPECT_EQ(e.bytes, "");
}

// A LAN instrument without device_clear: DCL does nothing there, the trace
// says so, and the transfer goes on.
TEST(Vxi11ReadAhead, ALinkWithoutDeviceClearLeavesDclUndone) {
  CapturedWireTrace trace;
  FakeGateway instrument{3000};
  instrument.clearError = 8;
  FakeVxi11Server fake(fakeGatewayScript(instrument));
  auto bus = open(fake, "inst0");
  ASSERT_TRUE(bus);
  const HardcopyRun run = runHardcopy(*bus);
  EXPECT_EQ(run.failedAt, RunStep::DONE);
  EXPECT_TRUE(run.image == countingImage(3000));
  EXPECT_NE(trace.text().find("device_clear not supported on lid 1: DCL does nothing there"),
            std::string::npos)
      << trace.text();
  // A device clear of one device is still refused.
  EXPECT_NE(bus->clearDevice(QVX_INSTRUMENT), BUS_OK);
}

}  // namespace
