#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <span>

#include "console/key_names.h"

namespace {

using enum KeyName;
using enum KeyMatch;

struct DecoderRow {
  TextView bytes;
  KeyMatch match;
  Key key;
  size_t used;
};

constexpr Key chr(uint8_t c) { return characterKey(c); }
constexpr Key ESC_KEY = characterKey(27);

void expectDecoded(const DecodedKey& got, const DecoderRow& row) {
  EXPECT_EQ(got.match, row.match);
  if (row.match == PARTIAL) return;
  EXPECT_EQ(got.key, row.key);
  EXPECT_EQ(got.used, row.used);
}

// The bytes of a row, readable in a failure.
Text shown(TextView bytes) {
  Text out;
  for (unsigned char b : bytes) {
    if (b == 27) {
      out += "ESC ";
    } else if (b < 32 || b > 126) {
      out += "\\" + std::to_string(b) + " ";
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

const DecoderRow XTERM_ROWS[] = {
    {"\033[A", COMPLETE, {UP}, 3},
    {"\033OA", COMPLETE, {UP}, 3},
    {"\033[B", COMPLETE, {DOWN}, 3},
    {"\033[C", COMPLETE, {RIGHT}, 3},
    {"\033OD", COMPLETE, {LEFT}, 3},
    {"\033[H", COMPLETE, {HOME}, 3},
    {"\033OF", COMPLETE, {END}, 3},
    {"\033[2~", COMPLETE, {INS}, 4},
    {"\033[3~", COMPLETE, {DEL}, 4},
    {"\033[5~", COMPLETE, {PGUP}, 4},
    {"\033[6~", COMPLETE, {PGDN}, 4},
    {"\033[Z", COMPLETE, {SHIFT_TAB}, 3},
    {"\033OP", COMPLETE, {FUNCTION, 1}, 3},
    {"\033OS", COMPLETE, {FUNCTION, 4}, 3},
    {"\033[15~", COMPLETE, {FUNCTION, 5}, 5},
    {"\033[21~", COMPLETE, {FUNCTION, 10}, 5},
    {"\033[24~", COMPLETE, {FUNCTION, 12}, 5},
    // Modifiers: Ctrl names some keys; Shift leaves editing keys alone;
    // Alt, and Ctrl with a key the PC does not name, give unknown keys.
    {"\033[1;5D", COMPLETE, {CTRL_LEFT}, 6},
    {"\033[1;5C", COMPLETE, {CTRL_RIGHT}, 6},
    {"\033[1;5H", COMPLETE, {CTRL_HOME}, 6},
    {"\033[1;5F", COMPLETE, {CTRL_END}, 6},
    {"\033[5;5~", COMPLETE, {CTRL_PGUP}, 6},
    {"\033[6;5~", COMPLETE, {CTRL_PGDN}, 6},
    {"\033[1;6D", COMPLETE, {CTRL_LEFT}, 6},
    {"\033[1;2D", COMPLETE, {LEFT}, 6},
    {"\033[1;3D", COMPLETE, {UNKNOWN}, 6},
    {"\033[1;5A", COMPLETE, {UNKNOWN}, 6},
    {"\033[3;5~", COMPLETE, {UNKNOWN}, 6},
    {"\033[1;2P", COMPLETE, {SHIFT_FUNCTION, 1}, 6},
    {"\033O5Q", COMPLETE, {CTRL_FUNCTION, 2}, 4},
    {"\033[15;5~", COMPLETE, {CTRL_FUNCTION, 5}, 7},
    {"\033[24;3~", COMPLETE, {ALT_FUNCTION, 12}, 7},
    {"\033[23;7~", COMPLETE, {ALT_FUNCTION, 11}, 7},
    {"\033[1;10A", COMPLETE, {UNKNOWN}, 7},
    // Alt with a key.
    {"\033a", COMPLETE, {ALT, 'a'}, 2},
    {"\033Q", COMPLETE, {ALT, 'Q'}, 2},
    {"\0337", COMPLETE, {ALT, '7'}, 2},
    {"\033-", COMPLETE, {ALT, '-'}, 2},
    {"\033=", COMPLETE, {ALT, '='}, 2},
    {"\033,", COMPLETE, {UNKNOWN}, 2},
};

const DecoderRow LINUX_CONSOLE_ROWS[] = {
    {"\033[[A", COMPLETE, {FUNCTION, 1}, 4},
    {"\033[[E", COMPLETE, {FUNCTION, 5}, 4},
    {"\033[17~", COMPLETE, {FUNCTION, 6}, 5},
    {"\033[1~", COMPLETE, {HOME}, 4},
    {"\033[4~", COMPLETE, {END}, 4},
    {"\033[25~", COMPLETE, {SHIFT_FUNCTION, 3}, 5},
    {"\033[34~", COMPLETE, {SHIFT_FUNCTION, 10}, 5},
};

const DecoderRow OTHER_ROWS[] = {
    // Plain bytes, and the single bytes that are keys of their own.
    {"a", NOT_MINE, chr('a'), 1},
    {"ab", NOT_MINE, chr('a'), 1},
    {"\r", NOT_MINE, chr(13), 1},
    {"\b", NOT_MINE, chr(8), 1},
    {"\x03", NOT_MINE, chr(3), 1},
    // A UTF-8 terminal's characters above ASCII: the byte of the picture.
    {"\xc3\xa9", COMPLETE, chr(130), 2},
    {"\xc2\xa0x", COMPLETE, chr(255), 2},
    {"\xe2\x96\x91", COMPLETE, chr(176), 3},
    {"\xe2\x82\xac", COMPLETE, {NO_PICTURE}, 3},
    {"\xe2\x98\xba", COMPLETE, {NO_PICTURE}, 3},  // the picture of byte 1, a control
    {"\xf0\x9f\x98\x80", COMPLETE, {NO_PICTURE}, 4},
    {"\xc3", PARTIAL, {}, 0},
    {"\xe9", PARTIAL, {}, 0},
    {"\xe2\x82", PARTIAL, {}, 0},
    // Bytes that begin no UTF-8 character are themselves.
    {"\xa9", NOT_MINE, chr(0xA9), 1},
    {"\xc3" "a", NOT_MINE, chr(0xC3), 1},
    {"\xc0\x80", NOT_MINE, chr(0xC0), 1},
    {"\xff", NOT_MINE, chr(0xFF), 1},
    {"\x7f", COMPLETE, chr(8), 1},
    {TextView("\0", 1), COMPLETE, {CTRL_2}, 1},
    // Begun sequences wait.
    {"", PARTIAL, {}, 0},
    {"\033", PARTIAL, {}, 0},
    {"\033[", PARTIAL, {}, 0},
    {"\033O", PARTIAL, {}, 0},
    {"\033[1", PARTIAL, {}, 0},
    {"\033[1;", PARTIAL, {}, 0},
    {"\033[1;5", PARTIAL, {}, 0},
    {"\033[15", PARTIAL, {}, 0},
    {"\033[[", PARTIAL, {}, 0},
    {"\033[?1;2", PARTIAL, {}, 0},
    // One key at a time: what follows is left for the next call.
    {"\033[1;5Dx", COMPLETE, {CTRL_LEFT}, 6},
    {"\033[Aa", COMPLETE, {UP}, 3},
    // Well-formed sequences that name no key are dropped whole.
    {"\033[99~", COMPLETE, {UNKNOWN}, 5},
    {"\033[?1;2c", COMPLETE, {UNKNOWN}, 7},
    {"\033Ox", COMPLETE, {UNKNOWN}, 3},
    {"\033[[x", COMPLETE, {UNKNOWN}, 4},
    {"\033[12345678901234567890123456789012", COMPLETE, {UNKNOWN}, 32},
    // Esc typed just before a control byte, or broken sequences.
    {"\033\033", COMPLETE, ESC_KEY, 1},
    {"\033\r", COMPLETE, ESC_KEY, 1},
    {"\033[\r", COMPLETE, {UNKNOWN}, 2},
    {"\033O\r", COMPLETE, {ALT, 'O'}, 2},
};

using Decoder = DecodedKey (*)(TextView, uint8_t);

void checkRows(std::span<const DecoderRow> rows, Decoder decode = decodeKey) {
  for (const DecoderRow& row : rows) {
    SCOPED_TRACE(shown(row.bytes));
    expectDecoded(decode(row.bytes, 127), row);
  }
}

TEST(KeyDecoder, XtermSequences) { checkRows(XTERM_ROWS); }
TEST(KeyDecoder, LinuxConsoleSequences) { checkRows(LINUX_CONSOLE_ROWS); }
TEST(KeyDecoder, PlainBytesPartialAndUnknownSequences) { checkRows(OTHER_ROWS); }

TEST(KeyDecoder, TerminalEraseCharacterIsBackspace) {
  expectDecoded(decodeKey("\x17", 0x17), {"", COMPLETE, chr(8), 1});
  expectDecoded(decodeKey("\x7f", 8), {"", COMPLETE, chr(8), 1});
}

// After the wait with nothing more, every partial answer becomes complete.
TEST(KeyDecoder, SettlingAfterTheWait) {
  const DecoderRow rows[] = {
      {"\033", COMPLETE, ESC_KEY, 1},
      {"\033O", COMPLETE, {ALT, 'O'}, 2},
      {"\033[", COMPLETE, {UNKNOWN}, 2},
      {"\033[1;5", COMPLETE, {UNKNOWN}, 5},
      {"\033[A", COMPLETE, {UP}, 3},
      {"a", NOT_MINE, chr('a'), 1},
      {"\xe2\x82", NOT_MINE, chr(0xE2), 1},
  };
  checkRows(rows, settleKey);
}

}  // namespace
