// Text from outside on its way to a terminal: every character that could
// act on it shown as '?' (or its bytes as \xHH in the trace), everything
// else as it came.
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/outside_text.h"
#include "runtime/wire_trace.h"
#include "support/unsafe_characters.h"
#include "support/wire_trace_capture.h"

namespace {

TEST(OutsideText, EveryControlAndBidiCharacterIsOneQuestionMark) {
  for (const UnsafeGroup& group : unsafeGroups()) {
    SCOPED_TRACE(group.what);
    for (const Text& character : group.characters) {
      SCOPED_TRACE(testing::PrintToString(character));
      EXPECT_EQ(neutralised("a" + character + "b"), "a?b");
      std::string bytes;
      for (const char c : character) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
        bytes += hex;
      }
      EXPECT_EQ(escapedBytes("a" + character + "b"), "a" + bytes + "b");
    }
    // All of a group side by side: no two of them make one character.
    EXPECT_EQ(neutralised(joined(group.characters)), std::string(group.characters.size(), '?'));
  }
}

TEST(OutsideText, BytesOfNoWellFormedCharacterAreEachAQuestionMark) {
  struct Case {
    Text bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"\xA0", "?"},                  // a lone byte of Latin-1's upper half
      {"\xFF\xFE", "??"},             // never in UTF-8
      {"\xC3", "?"},                  // cut off at the end
      {"\xE2\x80", "??"},             // cut off at the end, three bytes long
      {"\xE2\x80Z", "??Z"},           // cut off by another character
      {"\xC0\x9B", "??"},             // an overlong ESC-like form
      {"\xC1\xBF", "??"},             // overlong
      {"\xE0\x82\x9B", "???"},        // an overlong form of U+009B (CSI)
      {"\xF0\x80\x80\xA9", "????"},   // overlong
      {"\xED\xA0\x80", "???"},        // a surrogate
      {"\xF4\x90\x80\x80", "????"},   // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", "?????"},  // a five-byte form
  };
  for (const Case& c : cases) EXPECT_EQ(neutralised(c.bytes), c.shown) << testing::PrintToString(c.bytes);
  EXPECT_EQ(escapedBytes("\xE2\x80Z"), "\\xE2\\x80Z");
}

TEST(OutsideText, OrdinaryTextPassesAsItCame) {
  const Text cases[] = {
      "MAKER,MODEL 7,SN 1,2.0 ~!\"#\\",
      "caf\xC3\xA9 \xC3\x87\xC3\xBC",          // café Çü
      "\xE4\xB8\xAD\xE6\x96\x87",              // CJK
      "\xF0\x9F\x93\xB7",                      // a four-byte character
      "\xC2\xA0\xC2\xA1",                      // U+00A0, U+00A1: just past C1
      "\xE2\x80\xA9\xE2\x80\xAF",              // U+2029, U+202F: beside the overrides
      "\xE2\x81\xA5\xE2\x81\xAA",              // U+2065, U+206A: beside the isolates
      "\xC4\x9B",                              // U+011B, whose second byte is 0x9B
  };
  for (const Text& text : cases) {
    EXPECT_EQ(neutralised(text), text);
    EXPECT_EQ(escapedBytes(text), text);
    EXPECT_EQ(unsafeIn(text), "");
  }
}

// Words beside the quoted data (a host name from the setting, a server's
// reason) are text from outside too: the trace shows their bytes.
TEST(OutsideText, TheWireTraceEscapesWhatIsNotQuotedData) {
  CapturedWireTrace trace;
  wireTrace("vxi11", "connect to h\x1B[2Jost\xC2\x9B caf\xC3\xA9 \xE2\x80\xAE: " +
                         traceBytes("\x9B\n"));
  const Text text = trace.text();
  EXPECT_NE(text.find(" vxi11 connect to h\\x1B[2Jost\\xC2\\x9B caf\xC3\xA9 \\xE2\\x80\\xAE: "
                      "\"\\x9B\\n\" (2 bytes)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(unsafeIn(text), "") << text;
}

}  // namespace
