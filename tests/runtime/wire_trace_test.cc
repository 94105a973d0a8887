// The wire trace's own pieces: data as quoted strings, the words of a wait
// that ran out, the run's header, and a line with its time and layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "runtime/deadline.h"
#include "runtime/wire_trace.h"
#include "support/manual_clock.h"
#include "support/wire_trace_capture.h"
#include "support/wire_trace_check.h"

namespace {

TEST(WireTraceBytes, AreQuotedEscapedCutAfter64AndCounted) {
  struct Case {
    Text bytes;
    size_t count;  // of the data that bytes begins
    std::string shown;
  };
  const Case cases[] = {
      {"BMP\n", 4, R"("BMP\n" (4 bytes))"},
      {"", 0, R"("" (0 bytes))"},
      {"q", 1, R"("q" (1 byte))"},
      {Text("\"\\\r\t\x00\x1F\x7F\x80\xFF ~", 11), 11, R"("\"\\\r\t\x00\x1F\x7F\x80\xFF ~" (11 bytes))"},
      {Text(64, 'a'), 64, "\"" + std::string(64, 'a') + "\" (64 bytes)"},
      {Text(65, 'a'), 65, "\"" + std::string(64, 'a') + "\"... (65 bytes)"},
      {"abc", 1000, R"("abc"... (1000 bytes))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(traceBytes(c.bytes, c.count), c.shown);
    if (c.count == c.bytes.size()) {
      EXPECT_EQ(traceBytes(c.bytes), c.shown);
    }
  }
}

TEST(WireTraceWaitEnded, SaysHowLongItsDeadlineLasted) {
  EXPECT_EQ(traceWaitEnded(false, Deadline::after(2)), "timed out after 0.0 s");
  EXPECT_EQ(traceWaitEnded(true, Deadline::forEver()), "cut short by a signal after 0.0 s");
}

// A quarter second stays a quarter second: never rounded up past a bound.
TEST(WireTraceWaitEnded, ADurationKeepsThePrecisionOfItsBound) {
  const struct {
    double seconds;
    const char* words;
  } cases[] = {
      {0.25, "0.25 s"}, {0.2503, "0.25 s"}, {0.5, "0.5 s"},   {0.05, "0.05 s"},
      {0.996, "1.0 s"}, {2.1, "2.1 s"},     {30, "30.0 s"},   {30.0004, "30.0 s"},
      {1.25, "1.25 s"}, {12.25, "12.25 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(secondsWords(c.seconds), c.words) << c.seconds;
  EXPECT_EQ(timedOutAfter(0.25), "timed out after 0.25 s");
  EXPECT_EQ(timedOutAfter(1.25), "timed out after 1.25 s");
}

// A wait that ran out is said in the decimals of its bound, however late
// it was seen to end. A wait that began on a deadline that earlier waits
// shared (counted from its own start) says its own time, not the deadline's.
TEST(WireTraceWaitEnded, AWaitThatRanOutIsSaidInTheDecimalsOfItsBound) {
  const struct {
    double bound;
    double lasted;
    const char* words;
    double before = 0;  // taken by earlier waits on the deadline
  } cases[] = {
      {1.25, 1.2503, "timed out after 1.25 s"}, {1, 1.013, "timed out after 1.0 s"},
      {0.5, 0.5062, "timed out after 0.5 s"},   {0.25, 0.2531, "timed out after 0.25 s"},
      {30, 30.04, "timed out after 30.0 s"},    {0.25, 0.1503, "timed out after 0.15 s", 0.1},
      {0.25, 0.2003, "timed out after 0.2 s", 0.05},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    ClockScope scope(clock);
    Deadline deadline = Deadline::after(c.bound);
    if (c.before > 0) {
      clock.advance(c.before);
      deadline = deadline.fromNow();
    }
    clock.advance(c.lasted);
    EXPECT_EQ(traceWaitEnded(false, deadline), c.words) << c.bound;
  }
}

TEST(WireTraceLine, HasItsTimeAndLayerAndEndsWithALineFeed) {
  CapturedWireTrace trace;
  wireTrace("hislip", "sync > Data");
  wireTrace("hislip", "sync < " + traceBytes("BMP\n"));
  const Text text = trace.text();
  EXPECT_TRUE(isWireTrace(text, "hislip"));
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(0\.000000 run \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ cpy-qvx 1\.0 )"
                       R"(QVX_INTERFACE=test pid )" + std::to_string(getpid()) + "\n" +
                       R"(\d+\.\d{6} hislip sync > Data\n)"
                       R"(\d+\.\d{6} hislip sync < "BMP\\n" \(4 bytes\)\n)")))
      << text;
}

// The setting comes from the environment: a byte of it that could end the
// line or act on a terminal that shows the trace is written as \xHH.
TEST(WireTraceHeader, ShowsTheSettingsControlBytesAsEscapes) {
  ScratchDirectory scratch;
  const std::string path = scratch.path + "/wire.trace";
  std::string problem;
  ASSERT_TRUE(openWireTrace(path.c_str(), "cpy-qvx 1.0 QVX_INTERFACE=vxi11://a\nb\x1b[2J\\\xc2\x9b",
                            problem))
      << problem;
  closeWireTrace();
  const Text text = readHostFile(path);
  EXPECT_NE(text.find(" QVX_INTERFACE=vxi11://a\\x0Ab\\x1B[2J\\x5C\\xC2\\x9B pid "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
}

// Text that may be shown is shown in the header as on an exchange's line:
// a name with an accent reads as it is written.
TEST(WireTraceHeader, ShowsAShowableSettingAsItIs) {
  ScratchDirectory scratch;
  const std::string path = scratch.path + "/wire.trace";
  std::string problem;
  ASSERT_TRUE(openWireTrace(path.c_str(), "cpy-qvx 1.0 QVX_INTERFACE=vxi11://caf\xc3\xa9", problem))
      << problem;
  wireTrace("vxi11", "create_link caf\xc3\xa9 \x1b");
  closeWireTrace();
  const Text text = readHostFile(path);
  EXPECT_NE(text.find(" QVX_INTERFACE=vxi11://caf\xc3\xa9 pid "), std::string::npos) << text;
  EXPECT_NE(text.find(" vxi11 create_link caf\xc3\xa9 \\x1B\n"), std::string::npos) << text;
}

}  // namespace
