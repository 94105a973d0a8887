// The hislip back end's wire trace when a server misbehaves: the message
// that failed, or the wait, gets its line with the failure in words, and
// the trace stays in its format.
#include <gtest/gtest.h>

#include <regex>

#include "backends/hardcopy_run.h"
#include "backends/hislip/hislip_messages.h"
#include "hislip_fixture.h"
#include "support/wire_trace_capture.h"
#include "support/wire_trace_check.h"

namespace {

using namespace hisliptest;

struct Failure {
  const char* what;
  Fault fault;
  const char* options;
  uint64_t stopAfter;
  const char* line;  // a line of the trace, after its time and layer
  Text rawResponse;
};

// An answer that stops within its payload.
const Text CUT_ANSWER =
    hislip::encodeHeader({hislip::DATA_END, 0, hislip::FIRST_MESSAGE_ID, 100}) + "BMP\n";

const Failure FAILURES[] = {
    {"ClosedInTheImage", Fault::STOP_AFTER, "image=9000", 5004,
     R"(sync < connection closed by the server, awaiting a message)"},
    {"Stalled", Fault::NONE, "image=9000,stall=3000", 0,
     R"(sync < timed out after 0\.[3-9]\d? s, awaiting a message)"},
    {"FatalErrorInTheImage", Fault::FATAL_AFTER, "image=9000", 5004,
     R"(sync < FatalError control \d+ \(.+\) parameter 0x[0-9A-F]{8} length \d+ ".*)"},
    {"ErrorForAnAnswer", Fault::ERROR_ON_DATA, "image=10", 0,
     R"(sync < Error control \d+ \(.+\) parameter 0x[0-9A-F]{8} length \d+.*)"},
    {"ClosedInAMessage", Fault::RAW_RESPONSE, "image=10", 0,
     R"(sync < DataEnd control 0 id 0xFFFFFF00 length 100: connection closed by the server, after 4 of its payload bytes)",
     CUT_ANSWER},
    {"HeaderWithoutPrologue", Fault::BAD_HEADER, "image=10", 0,
     R"(sync > FatalError control 1 \(poorly formed message header\) parameter 0x00000000 length \d+ "a message header without its prologue" \(\d+ bytes\))"},
};

class HislipTraceOf : public ::testing::TestWithParam<Failure> {};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.what; }

INSTANTIATE_TEST_SUITE_P(Hislip, HislipTraceOf, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure>& failure) {
                           return std::string(failure.param.what);
                         });

TEST_P(HislipTraceOf, AFailureIsInWordsOnItsLine) {
  CapturedWireTrace trace;
  ServerSetup setup;
  setup.fault = GetParam().fault;
  setup.stopAfter = GetParam().stopAfter;
  setup.rawResponse = GetParam().rawResponse;
  auto server = startServer(GetParam().options, setup);
  std::string problem;
  auto bus = openOn(*server, 0.3, problem);
  ASSERT_TRUE(bus) << problem;
  EXPECT_NE(runHardcopy(*bus).failedAt, RunStep::DONE);
  bus.reset();
  EXPECT_TRUE(isWireTrace(trace.text(), "hislip"));
  const std::regex wanted(std::string(R"(\d+\.\d{6} hislip )") + GetParam().line);
  const std::vector<std::string> lines = trace.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, wanted); }))
      << trace.text();
}

}  // namespace
