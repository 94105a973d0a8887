#include "console/redirected_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/line_editor.h"

namespace {

// The lines that redirected bytes give, as the input line would finish
// them; the bytes end with the input.
std::vector<Text> finishedLines(TextView bytes) {
  std::vector<Text> lines;
  InputLine line;
  uint8_t previous = 0;
  while (!bytes.empty()) {
    DecodedKey decoded = decodeRedirected(bytes, previous);
    if (decoded.match == KeyMatch::PARTIAL) decoded = settleRedirected(bytes, previous);
    if (applyKey(line, decoded.key).action == LineAction::ENTER) {
      lines.push_back(line.lineText);
      line = {};
    }
    previous = static_cast<uint8_t>(bytes[decoded.used - 1]);
    bytes.remove_prefix(decoded.used);
  }
  return lines;
}

struct Row {
  TextView bytes;
  std::vector<Text> lines;
};

void expectLines(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(finishedLines(row.bytes), row.lines) << row.bytes;
}

TEST(RedirectedInput, LineEnds) {
  expectLines({
      {"shot.bmp\n", {"shot.bmp"}},
      {"shot.bmp\r\n", {"shot.bmp"}},
      {"shot.bmp\r", {"shot.bmp"}},
      {"a\r\nb\n\nc", {"a", "b", ""}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"no end", {}},
  });
}

TEST(RedirectedInput, OtherBytesAreTheirCharacters) {
  for (uint8_t byte : {'a', '\b', '\t', '\x1b', '\x03', '\x7f', '\0', '\r', '\x81', '\xff'}) {
    const DecodedKey decoded = settleRedirected(TextView(reinterpret_cast<char*>(&byte), 1), 0);
    EXPECT_EQ(decoded.key, characterKey(byte)) << int(byte);
    EXPECT_EQ(decoded.used, 1u);
  }
  expectLines({{"ab\bc\t\x1bxy\x7f\n", {"xy\x7f"}}});
}

// A UTF-8 character with a picture from 128 to 255 is that byte, as typed on
// a UTF-8 terminal; every other byte stays itself, also each byte of a
// character without such a picture, of one cut short, and of a form that
// is not UTF-8.
TEST(RedirectedInput, Utf8CharactersWithAPictureAreItsByte) {
  expectLines({
      {"\xC3\xBCn\xC3\xAF.bmp\n", {"\x81n\x8B.bmp"}},        // ünï.bmp
      {"\xE2\x96\x91\xCF\x80\n", {"\xB0\xE3"}},               // ░π
      {"\xE4\xB8\xAD\n", {"\xE4\xB8\xAD"}},                    // 中: no picture
      {"\xE2\x98\xBA\n", {"\xE2\x98\xBA"}},                    // ☺: the picture of 1
      {"\xC3(\n", {"\xC3("}},                                  // cut short by another byte
      {"\xC3\n", {"\xC3"}},                                    // cut short by the line end
      {"\xC0\xBC\xED\xA0\x80\n", {"\xC0\xBC\xED\xA0\x80"}},     // overlong, surrogate
      {"\x81\xBC\n", {"\x81\xBC"}},                            // continuations alone
      {"x\xC3", {}},                                           // cut short by the end
  });
  EXPECT_EQ(settleRedirected("\xC3", 0).key, characterKey(0xC3));
  EXPECT_EQ(decodeRedirected("\xC3", 0).match, KeyMatch::PARTIAL);
}

}  // namespace
