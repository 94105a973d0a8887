#include "backends/sim/message_parser.h"

#include <gtest/gtest.h>

namespace {

// "HEAD(OFF) | *IDN? | HARD:FORM?", with " | !" after a syntax error.
std::string describe(const ParsedMessage& parsed) {
  std::string text;
  for (const ProgramUnit& unit : parsed.units) {
    if (!text.empty()) text += " | ";
    if (unit.common) text += "*";
    for (size_t i = 0; i < unit.path.size(); ++i) text += (i ? ":" : "") + unit.path[i];
    if (unit.query) text += "?";
    for (size_t i = 0; i < unit.parameters.size(); ++i)
      text += (i ? "," : "(") + unit.parameters[i] + (i + 1 == unit.parameters.size() ? ")" : "");
  }
  if (parsed.syntaxError) text += text.empty() ? "!" : " | !";
  return text;
}

struct ParseCase {
  const char* message;
  const char* expected;
};

TEST(MessageParser, Units) {
  const ParseCase cases[] = {
      {"", ""},
      {" \t\r", ""},
      {"*IDN?", "*IDN?"},
      {"*idn?\r\n", "*IDN?"},
      {"header off;:verbose on;:hardcopy:format?\r",
       "HEADER(off) | VERBOSE(on) | HARDCOPY:FORMAT?"},
      {"hardcopy start", "HARDCOPY(start)"},
      {"HARDcopy:STARt", "HARDCOPY:START"},
      // Compound headers continue from the previous unit's path.
      {"HARD:FORM?;STAR", "HARD:FORM? | HARD:STAR"},
      {"A:B:C;D;:E;F", "A:B:C | A:B:D | E | F"},
      {"HARD:FORM?;*CLS;STAR", "HARD:FORM? | *CLS | HARD:STAR"},
      // Parameters: character, numeric and string data.
      {"X 'it''s', \"q\" ,-3.5", "X(it's,q,-3.5)"},
      {"HEAD ;VERB", "HEAD | VERB"},
      {"HEAD OFF;", "HEAD(OFF)"},
      {"HEAD 'a;b'", "HEAD(a;b)"},
      // Malformed units stop the parse; the units before them stand.
      {"HEAD OFF;;VERB ON", "HEAD(OFF) | !"},
      {"HEAD OFF ON;VERB ON", "!"},
      {"HEAD,OFF", "!"},
      {"HEAD OFF,", "!"},
      {"HEAD?X", "!"},
      {"1HEAD", "!"},
      {"*", "!"},
      {":", "!"},
      {"HEAD:", "!"},
      {"HEAD 'open", "!"},
      {"ABCDEFGHIJKLM", "!"},  // longer than 12 characters
      {"VERB ON;HEAD #5", "VERB(ON) | !"},
      {"\x80\xff", "!"},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(describe(parseProgramMessage(c.message)), c.expected) << "message: " << c.message;
  }
}

TEST(MessageParser, EmbeddedNulIsNotTheEnd) {
  EXPECT_EQ(describe(parseProgramMessage(TextView("HEAD\0OFF", 8))), "HEAD(OFF)");
}

struct MnemonicCase {
  const char* received;
  const char* pattern;
  bool matches;
};

TEST(MessageParser, MnemonicsInShortOrLongFormAndAnyCase) {
  const MnemonicCase cases[] = {
      {"HARD", "HARDcopy", true},   {"hardcopy", "HARDcopy", true},
      {"HardCopy", "HARDcopy", true}, {"HARDC", "HARDcopy", false},
      {"HAR", "HARDcopy", false},   {"HARDCOPYX", "HARDcopy", false},
      {"form", "FORMat", true},     {"IDN", "IDN", true},
      {"", "HEADer", false},
  };
  for (const MnemonicCase& c : cases)
    EXPECT_EQ(mnemonicMatches(c.received, c.pattern), c.matches)
        << c.received << " against " << c.pattern;
}

}  // namespace
