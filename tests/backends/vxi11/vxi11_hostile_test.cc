// The client against a broken or hostile server: every reply gives an
// error code or a sound result, never a crash, a hang past the time-out and
// its margin, or a byte stored past the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "backends/backend.h"
#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "backends/vxi11/fake_gateway.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "bus/backend_table.h"
#include "bus/error_state.h"
#include "support/manual_clock.h"
#include "support/wire_trace_capture.h"
#include "support/wire_trace_check.h"

namespace {

using namespace vxi11test;

constexpr double TIMEOUT_SECONDS = 0.3;
constexpr size_t COUNT = 80;
const EnterRules EOI_ONLY = {true, false, '\n'};

Text readResult(uint32_t error, uint32_t reason, TextView data) {
  return Xdr().word(error).word(reason).opaque(data).bytes;
}

Text writeResult(uint32_t error, uint32_t size) { return Xdr().word(error).word(size).bytes; }

// A gateway's device link: each input is one device_read of its own count
// (a LAN instrument's link reads ahead: vxi11_read_ahead_test.cc).
std::unique_ptr<BusBackend> openOn(const FakeVxi11Server& fake, double timeout,
                                   std::string& problem) {
  return takeBackend(
      openBusBackend("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/gpib0", timeout),
      problem);
}

struct Input {
  int error;
  size_t stored;
  int termination;
  Text buffer;
};

// One input of COUNT bytes into a buffer with room to spare, whose bytes
// past the count must stay as they were.
Input enterFrom(FakeVxi11Server& fake, const EnterRules& rules = EOI_ONLY,
                      double timeout = TIMEOUT_SECONDS) {
  std::string problem;
  auto bus = openOn(fake, timeout, problem);
  EXPECT_TRUE(bus) << problem;
  Input result{-1, 0, 0, Text(COUNT + 40, '.')};
  if (bus) {
    const EnterResult r = bus->enter(QVX_INSTRUMENT, result.buffer.data(), COUNT, rules);
    result.error = r.outcome.backendNumber();
    result.stored = r.stored;
    result.termination = r.termination;
  }
  return result;
}

struct BadRead {
  const char* what;
  FakeReply reply;
  int error;
  const char* traced;  // what the wire trace's line says after "->"
};

Text fragmentHeader(uint32_t value) { return Xdr().word(value).bytes; }

const BadRead BAD_READS[] = {
    {"MoreDataThanRequested", {FakeReply::RESULT, readResult(0, 4, Text(COUNT + 20, 'x'))},
     BUS_E_UNKNOWN, R"(error 0 reason 0x04 \(END\) data 100 bytes, not taken)"},
    {"DataLengthOf2GiB",
     {FakeReply::RESULT, Xdr().word(0).word(4).word(0x7FFFFFF0).bytes + "abcd"}, BUS_E_UNKNOWN,
     "a reply that cannot be decoded"},
    {"RecordOf2GiB", {FakeReply::RECORD, fragmentHeader(0xFFFFFFF0) + Text(64, '\0')},
     BUS_E_UNKNOWN, R"(a reply of more than \d+ bytes)"},
    {"Garbage", {FakeReply::RECORD, fragmentHeader(0x80000020) + Text(32, '\xA5')},
     BUS_E_UNKNOWN, "a reply that cannot be decoded"},
    {"ReplyToAnotherCall", {FakeReply::RESULT, readResult(0, 4, "BMP\n"), true}, BUS_E_UNKNOWN,
     "a reply to another call"},
    {"CallRejected", {FakeReply::RESULT, "", false, true}, BUS_E_UNKNOWN,
     "the call was not accepted"},
    {"ReplyCutShort",
     {FakeReply::RECORD, fragmentHeader(0x80000040) + Text(10, '\0'), false, false, true},
     BUS_E_UNKNOWN, "connection closed by the server"},
    {"ConnectionClosed", {FakeReply::CLOSE, ""}, BUS_E_UNKNOWN, "connection closed by the server"},
    {"NoDataAndNoReason", {FakeReply::RESULT, readResult(0, 0, "")}, BUS_E_UNKNOWN,
     R"(error 0 reason 0x00 data "" \(0 bytes\))"},
    {"NoReply", {FakeReply::NONE, ""}, BUS_E_TIMEOUT, R"(timed out after 0\.[4-9]\d? s)"},
    {"ReplyTrickledByteByByte", {FakeReply::TRICKLE, readResult(0, 4, "BMP\n")}, BUS_E_TIMEOUT,
     R"(timed out after 0\.[4-9]\d? s)"},
};

// On a clock held for the fake server: a reply that never comes, or comes
// a byte every tenth of a second, takes no real time.
class Vxi11HostileRead : public ::testing::TestWithParam<BadRead> {
 protected:
  ManualClock clock{ManualClock::HELD_FOR_PEER};
  ClockScope scope{clock};
  FakeSetup setup{.clock = &clock};
};

void PrintTo(const BadRead& badRead, std::ostream* out) { *out << badRead.what; }

std::string badReadName(const ::testing::TestParamInfo<BadRead>& param) { return param.param.what; }

INSTANTIATE_TEST_SUITE_P(Vxi11, Vxi11HostileRead, ::testing::ValuesIn(BAD_READS), badReadName);

TEST_P(Vxi11HostileRead, GivesAnErrorCodeAndStoresNothingPastTheCount) {
  FakeVxi11Server fake([](const FakeCall&) { return GetParam().reply; }, setup);
  ASSERT_NE(fake.port(), 0);
  const Input result = enterFrom(fake);
  EXPECT_EQ(result.error, GetParam().error);
  EXPECT_LE(result.stored, COUNT);
  EXPECT_EQ(result.buffer.substr(COUNT), Text(40, '.'));
}

TEST_P(Vxi11HostileRead, ItsTraceLineSaysWhatCame) {
  FakeVxi11Server fake([](const FakeCall&) { return GetParam().reply; }, setup);
  CapturedWireTrace trace;
  enterFrom(fake);
  EXPECT_TRUE(isWireTrace(trace.text(), "vxi11"));
  const std::regex line(std::string(R"(\d+\.\d{6} vxi11 device_read lid \d+ requestSize 80 )"
                                    R"(io_timeout \d+ lock_timeout 0 flags 0x00 termChar 0x00 -> )") +
                        GetParam().traced);
  const std::vector<std::string> lines = trace.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return std::regex_match(l, line); }))
      << trace.text();
}

// Record marking lets a peer cut a reply into fragments anywhere, even
// inside a word; the reply is the same, and the next call's reply is read
// in step after it.
TEST(Vxi11Replies, InFragmentsAreTheSameReply) {
  const Text data = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (const size_t fragment : {1, 3, 4, 7, 100}) {
    SCOPED_TRACE(fragment);
    FakeVxi11Server fake([&](const FakeCall&) {
      FakeReply reply{FakeReply::RESULT, readResult(0, 4, data)};
      reply.fragment = fragment;
      return reply;
    });
    std::string problem;
    auto bus = openOn(fake, TIMEOUT_SECONDS, problem);
    ASSERT_TRUE(bus) << problem;
    for (int call = 0; call < 2; ++call) {
      Text buffer(COUNT, '.');
      const EnterResult r = bus->enter(QVX_INSTRUMENT, buffer.data(), COUNT, EOI_ONLY);
      EXPECT_EQ(r.outcome, BUS_OK);
      EXPECT_EQ(buffer.substr(0, r.stored), data);
      EXPECT_EQ(r.termination, 4);
    }
  }
}

// No data decodes to a null pointer; with END it is an input of nothing.
TEST(Vxi11EmptyRead, EndWithNoDataEndsTheInputWithNothingStored) {
  FakeVxi11Server fake([](const FakeCall&) {
    return FakeReply{FakeReply::RESULT, readResult(0, 4, "")};
  });
  const Input result = enterFrom(fake);
  EXPECT_EQ(result.error, BUS_OK);
  EXPECT_EQ(result.stored, 0u);
  EXPECT_EQ(result.termination, 4);
  EXPECT_EQ(result.buffer, Text(COUNT + 40, '.'));
}

TEST(Vxi11ErrorCodes, MapOntoTheAdapterErrors) {
  const std::pair<uint32_t, int> cases[] = {
      {15, BUS_E_TIMEOUT}, {3, BUS_E_SELECT},  {21, BUS_E_SELECT},   {17, BUS_E_TIMEOUT},
      {4, BUS_E_UNKNOWN},  {11, BUS_E_UNKNOWN}, {999, BUS_E_UNKNOWN},
  };
  for (const auto& [code, error] : cases) {
    SCOPED_TRACE(code);
    const uint32_t replyCode = code;
    FakeVxi11Server fake([replyCode](const FakeCall&) {
      return FakeReply{FakeReply::RESULT, readResult(replyCode, 0, "")};
    });
    EXPECT_EQ(enterFrom(fake).error, error);
  }
}

// What the client asks for: the count as the request size, the time-out as
// io_timeout (for ever: the largest), the match character only when on.
TEST(Vxi11ReadCall, CarriesTheCountTheTimeOutAndTheTerminationCharacter) {
  struct Case {
    EnterRules rules;
    double timeout;
    uint32_t flags;
    uint32_t termChar;
  };
  const Case cases[] = {
      {{true, false, '\n'}, TIMEOUT_SECONDS, 0, 0},
      {{true, true, '\n'}, TIMEOUT_SECONDS, 0x80, '\n'},
      {{false, true, 'M'}, 0, 0x80, 'M'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    FakeVxi11Server fake([](const FakeCall&) {
      return FakeReply{FakeReply::RESULT, readResult(0, 4 | 2, "BM")};
    });
    const Input result = enterFrom(fake, c.rules, c.timeout);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, DEVICE_READ);
    EXPECT_EQ(calls[0].word(1), COUNT);
    if (c.timeout > 0) {
      EXPECT_GT(calls[0].word(2), 0u);
      EXPECT_LE(calls[0].word(2), 300u);
    } else {
      EXPECT_EQ(calls[0].word(2), 0xFFFFFFFFu);
    }
    EXPECT_EQ(calls[0].word(4), c.flags);
    EXPECT_EQ(calls[0].word(5), c.termChar);
    // Only the enabled conditions come back as termination bits.
    EXPECT_EQ(result.termination, (c.rules.eoiEnabled ? 4 : 0) | (c.rules.matchEnabled ? 2 : 0));
  }
}

// A read that follows one answered at the end of its time-out finds the
// deadline passed: it still tells the server a time-out above 0.
TEST(Vxi11ReadCall, ATimeOutThatHasRunDownIsSentAsASmallPositiveValue) {
  ManualClock clock(ManualClock::HELD_FOR_PEER);
  ClockScope scope(clock);
  FakeVxi11Server fake([](const FakeCall& call) {
    if (call.word(1) == COUNT) {  // the first read: part of the data, at its io_timeout
      FakeReply reply{FakeReply::RESULT, readResult(0, 0, "0123456789")};
      reply.atIoTimeout = true;
      return reply;
    }
    return FakeReply{FakeReply::RESULT, readResult(0, 4, "abc")};
  }, {.clock = &clock});
  const Input result = enterFrom(fake);
  EXPECT_EQ(result.error, BUS_OK);
  EXPECT_EQ(result.stored, 13u);
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GT(calls[1].word(2), 0u);
  EXPECT_LE(calls[1].word(2), 10u);
}

// A server may take less than it was given; one that takes nothing, or
// claims more, is not waited for again.
TEST(Vxi11WriteCall, PartialWritesGoOnAndImpossibleCountsFail) {
  const TextView command = "hardcopy start\r\n";
  struct Case {
    const char* what;
    std::function<uint32_t(uint32_t)> taken;  // of the bytes offered
    int error;
    size_t calls;
  };
  const Case cases[] = {
      {"all", [](uint32_t offered) { return offered; }, BUS_OK, 1},
      {"five at a time", [](uint32_t offered) { return std::min<uint32_t>(offered, 5); }, BUS_OK,
       4},
      {"none", [](uint32_t) { return 0u; }, BUS_E_UNKNOWN, 1},
      {"more than offered", [](uint32_t offered) { return offered + 1; }, BUS_E_UNKNOWN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeVxi11Server fake([&c](const FakeCall& call) {
      return FakeReply{FakeReply::RESULT, writeResult(0, c.taken(call.word(4)))};
    });
    std::string problem;
    auto bus = openOn(fake, TIMEOUT_SECONDS, problem);
    ASSERT_TRUE(bus) << problem;
    EXPECT_EQ(bus->output(QVX_INSTRUMENT, command, true), c.error);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), c.calls);
    Text taken;  // what the server took of each call, which together is the command
    for (const FakeCall& call : calls) {
      EXPECT_EQ(call.procedure, DEVICE_WRITE);
      EXPECT_EQ(call.word(3), 0x08u) << "END with the last byte of what is left";
      taken += call.arguments.substr(20, std::min(call.word(4), c.taken(call.word(4))));
    }
    if (c.error == BUS_OK) {
      EXPECT_EQ(taken, command);
    }
  }
}

// The reset on a gateway: the system-controller check, then REN released,
// IFC pulsed, REN asserted again; IFC carries no data at all.
TEST(Vxi11DocmdCall, ResetReleasesRenPulsesIfcAndAssertsRenAgain) {
  FakeVxi11Server fake(fakeGatewayScript({}));
  std::string problem;
  auto bus =
      takeBackend(openBusBackend("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/gpib0",
                                 TIMEOUT_SECONDS),
                  problem);
  ASSERT_TRUE(bus) << problem;
  ASSERT_EQ(bus->reset(), BUS_OK);
  struct Docmd {
    uint32_t command;
    uint32_t datasize;
    Text data;
    bool operator==(const Docmd&) const = default;
  };
  std::vector<Docmd> sent;
  for (const FakeCall& call : fake.calls())
    sent.push_back({call.word(4), call.word(6), call.arguments.substr(32, call.word(7))});
  const std::vector<Docmd> expected = {
      {0x020001, 2, Text("\0\4", 2)},  // bus status: system controller?
      {0x020003, 2, Text("\0\0", 2)},  // REN released
      {0x020010, 0, ""},               // IFC
      {0x020003, 2, Text("\0\1", 2)},  // REN asserted
  };
  EXPECT_TRUE(sent == expected);
}

}  // namespace

// A server whose error says that nothing answers at the address (device not
// accessible, I/O error, invalid address) leaves words for the operator that
// name the address; any other error is said as the server's answer alone.
TEST(Vxi11Refusals, NoInstrumentAtTheAddressIsSaidWithIt) {
  struct Case {
    const char* link;
    uint32_t error;
    const char* words;  // nullptr: the server's answer alone
  };
  const Case cases[] = {
      {"inst0", 17,
       "the server answered VXI-11 error 17, I/O error: no instrument answers at the link inst0"},
      {"gpib0", 3,
       "VXI-11 error 3, device not accessible: no instrument answers at primary address 1"},
      {"gpib0", 21, "no instrument answers at primary address 1"},
      {"inst0", 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " error " + std::to_string(c.error));
    FakeVxi11Server fake([&c](const FakeCall& call) {
      if (call.procedure == DEVICE_DOCMD)
        return FakeReply{FakeReply::RESULT, Xdr().word(0).opaque("").bytes};
      return FakeReply{FakeReply::RESULT, writeResult(c.error, 0)};
    });
    std::string problem;
    auto bus = takeBackend(
        openBusBackend("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/" + c.link,
                       TIMEOUT_SECONDS),
        problem);
    ASSERT_TRUE(bus) << problem;
    const BusOutcome outcome = bus->output(QVX_INSTRUMENT, "*IDN?", true);
    EXPECT_NE(outcome, BUS_OK);
    const std::string words = outcome.happened + ": " + outcome.words;
    if (c.words == nullptr) {
      EXPECT_EQ(outcome.words, "");
      EXPECT_EQ(outcome.happened,
                "the server answered VXI-11 error " + std::to_string(c.error) + ", parameter error");
    } else {
      EXPECT_NE(words.find(c.words), std::string::npos) << words;
    }
  }
}
