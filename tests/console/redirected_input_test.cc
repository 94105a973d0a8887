#include "console/redirected_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/line_editor.h"

namespace {

// The lines that redirected bytes give, as the input line would finish them.
std::vector<Text> finishedLines(TextView bytes) {
  std::vector<Text> lines;
  InputLine line;
  uint8_t previous = 0;
  for (uint8_t byte : bytes) {
    if (applyKey(line, redirectedKey(byte, previous)).action == LineAction::ENTER) {
      lines.push_back(line.lineText);
      line = {};
    }
    previous = byte;
  }
  return lines;
}

TEST(RedirectedInput, LineEnds) {
  struct {
    TextView bytes;
    std::vector<Text> lines;
  } rows[] = {
      {"shot.bmp\n", {"shot.bmp"}},
      {"shot.bmp\r\n", {"shot.bmp"}},
      {"shot.bmp\r", {"shot.bmp"}},
      {"a\r\nb\n\nc", {"a", "b", ""}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"no end", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(finishedLines(row.bytes), row.lines) << row.bytes;
}

TEST(RedirectedInput, OtherBytesAreTheirCharacters) {
  for (uint8_t byte : {'a', '\b', '\t', '\x1b', '\x03', '\x7f', '\0', '\r'}) {
    EXPECT_EQ(redirectedKey(byte, 0), characterKey(byte)) << int(byte);
  }
  EXPECT_EQ(finishedLines("ab\bc\t\x1bxy\x7f\n"), std::vector<Text>{"xy\x7f"});
}

}  // namespace
