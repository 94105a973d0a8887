#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/key_names.h"

namespace {

using enum KeyName;

constexpr Key chr(uint8_t c) { return characterKey(c); }
const Text FULL(INPUT_LINE_MAX, 'a');
const Text ALMOST_FULL(INPUT_LINE_MAX - 1, 'a');

struct LineState {
  Text text;
  uint16_t position = 0;
  bool insert = false;
};

InputLine makeLine(const LineState& state) { return {state.text, state.position, state.insert}; }

struct ScriptRow {
  const char* what;
  LineState start;
  std::vector<Key> keys;
  LineState expected;
  bool bell = false;  // some key of the script sounded it
};

const ScriptRow SCRIPTS[] = {
    {"typing extends an empty line", {}, {chr('a'), chr('b')}, {"ab", 2}},
    {"overwrite replaces under the cursor", {"abcd", 1}, {chr('X')}, {"aXcd", 2}},
    {"insert moves the rest right", {"abcd", 1, true}, {chr('X')}, {"aXbcd", 2, true}},
    {"Ins switches to insert", {"abcd", 1}, {{INS}, chr('X')}, {"aXbcd", 2, true}},
    {"Ctrl-R switches back", {"ab", 0, true}, {chr(18), chr('X')}, {"Xb", 1}},
    {"control bytes and high bytes are typed", {},
     {chr(1), chr(4), chr(15), chr(16), chr(17), chr(19), chr(22), chr(26), chr(0x80), chr(0xFF)},
     {"\x01\x04\x0f\x10\x11\x13\x16\x1a\x80\xff", 10}},
    {"255th byte accepted", {ALMOST_FULL, 254}, {chr('a')}, {FULL, 255}},
    {"256th byte refused", {FULL, 255}, {chr('b')}, {FULL, 255}, true},
    {"full line refuses insert", {FULL, 0, true}, {chr('b')}, {FULL, 0, true}, true},
    {"full line can be typed over", {FULL, 254}, {chr('b')}, {ALMOST_FULL + "b", 255}},
    {"Backspace deletes left", {"abc", 2}, {chr(8)}, {"ac", 1}},
    {"Backspace at the start deletes under the cursor", {"abc", 0}, {chr(8)}, {"bc", 0}},
    {"Backspace on an empty line", {}, {chr(8)}, {}},
    {"Del deletes under the cursor", {"abc", 1, true}, {{DEL}}, {"ac", 1, true}},
    {"Del at the end", {"abc", 3}, {{DEL}}, {"abc", 3}},
    {"Esc erases", {"abc", 2, true}, {chr(27)}, {"", 0}},
    {"Ctrl-U erases", {"abc", 2}, {chr(21)}, {"", 0}},
    {"Left", {"abc", 2}, {{LEFT}, chr(29)}, {"abc", 0}},
    {"Left at the start", {"abc", 0}, {{LEFT}}, {"abc", 0}},
    {"Right", {"abc", 0}, {{RIGHT}, chr(28)}, {"abc", 2}},
    {"Right at the end types a blank", {"ab", 2, true}, {{RIGHT}}, {"ab ", 3}},
    {"Right at the end of a full line", {FULL, 255}, {{RIGHT}}, {FULL, 255}, true},
    {"Home and End", {"abc", 1}, {{END}, chr(11)}, {"abc", 0}},
    {"Ctrl-N is End", {"abc", 1}, {chr(14)}, {"abc", 3}},
    {"word left from the end", {"one two", 7}, {{CTRL_LEFT}}, {"one two", 4}},
    {"word left from a word's start", {"one, two", 5}, {chr(2)}, {"one, two", 0}},
    {"word left from inside a word", {"one two", 6}, {{CTRL_LEFT}}, {"one two", 4}},
    {"word left over leading blanks", {"  ab", 2}, {{CTRL_LEFT}}, {"  ab", 0}},
    {"word right to the next word", {"one, two", 1}, {{CTRL_RIGHT}}, {"one, two", 5}},
    {"word right from separators", {"a.b", 1}, {chr(6)}, {"a.b", 2}},
    {"word right to the end", {"one two ", 5}, {{CTRL_RIGHT}}, {"one two ", 8}},
    {"Ctrl-End deletes to the end", {"abcdef", 2}, {{CTRL_END}}, {"ab", 2}},
    {"Ctrl-E at the end", {"ab", 2}, {chr(5)}, {"ab", 2}},
    {"Tab at 3 types 5 blanks", {"abc", 3}, {chr(9)}, {"abc     ", 8}},
    {"Tab at 8 types 8 blanks", {"abcdefgh", 8}, {chr(9)}, {"abcdefgh        ", 16}},
    {"Tab overwrites", {"abcdefghij", 1}, {chr(9)}, {"a       ij", 8}},
    {"Tab inserts", {"abcd", 1, true}, {chr(9)}, {"a       bcd", 8, true}},
    {"Tab that would overflow is refused whole", {Text(250, 'a'), 250}, {chr(9)},
     {Text(250, 'a'), 250}, true},
    {"Tab that fits is typed", {Text(247, 'a'), 247}, {chr(9)},
     {Text(247, 'a') + " ", 248}},
    {"F-keys and Ctrl-J are ignored", {"ab", 1, true}, {{FUNCTION, 1}, {FUNCTION, 12}, chr(10)},
     {"ab", 1}},
    {"unknown extended keys are dropped silently", {"ab", 1}, {{UNKNOWN}}, {"ab", 1}},
};

TEST(LineEditor, Scripts) {
  for (const ScriptRow& row : SCRIPTS) {
    SCOPED_TRACE(row.what);
    InputLine line = makeLine(row.start);
    bool bell = false;
    for (Key key : row.keys) bell |= applyKey(line, key).bell;
    EXPECT_EQ(line.lineText, row.expected.text);
    EXPECT_EQ(line.linePosition, row.expected.position);
    EXPECT_EQ(line.insertMode, row.expected.insert);
    EXPECT_EQ(bell, row.bell);
  }
}

// Keys without an effect sound the bell and change nothing, mode included.
TEST(LineEditor, BellKeys) {
  const Key bellKeys[] = {
      {UP}, {DOWN}, {PGUP}, {PGDN}, {CTRL_HOME}, {CTRL_PGUP}, {CTRL_PGDN}, {SHIFT_TAB}, {CTRL_2},
      {ALT, 'x'}, {SHIFT_FUNCTION, 1}, {CTRL_FUNCTION, 10}, {ALT_FUNCTION, 12},
      chr(7), chr(12), chr(30), chr(31),
  };
  for (Key key : bellKeys) {
    SCOPED_TRACE(testing::PrintToString(key));
    InputLine line{"abc", 1, true};
    LineChange change = applyKey(line, key);
    EXPECT_TRUE(change.bell);
    EXPECT_EQ(line.lineText, "abc");
    EXPECT_EQ(line.linePosition, 1);
    EXPECT_TRUE(line.insertMode);
  }
}

struct ChangeRow {
  const char* what;
  LineState start;
  Key key;
  LineChange expected;
};

// What the screen is told to do: redraw, blank, cursor shape, actions.
const ChangeRow CHANGES[] = {
    {"overwrite redraws one cell", {"abcd", 1}, chr('X'), {.redrawFrom = 1, .redrawTo = 2}},
    {"insert redraws to the end", {"abcd", 1, true}, chr('X'), {.redrawFrom = 1, .redrawTo = 5}},
    {"Backspace redraws the tail and frees a cell", {"abcd", 2}, chr(8),
     {.redrawFrom = 1, .redrawTo = 3, .blankCells = 1}},
    {"Del", {"abcd", 1}, {DEL}, {.redrawFrom = 1, .redrawTo = 3, .blankCells = 1}},
    {"Esc frees every cell", {"abcd", 3}, chr(27), {.redrawFrom = 0, .redrawTo = 0, .blankCells = 4}},
    {"Ctrl-End frees the tail", {"abcd", 1}, {CTRL_END},
     {.redrawFrom = 1, .redrawTo = 1, .blankCells = 3}},
    {"Tab", {"ab", 2}, chr(9), {.redrawFrom = 2, .redrawTo = 8}},
    {"Right at the end", {"ab", 2}, {RIGHT}, {.redrawFrom = 2, .redrawTo = 3}},
    {"Ins changes the cursor", {"ab", 0}, {INS}, {.modeChanged = true}},
    {"Left ends insert mode", {"ab", 1, true}, {LEFT}, {.modeChanged = true}},
    {"Left in overwrite mode", {"ab", 1}, {LEFT}, {}},
    {"Backspace keeps insert mode", {"ab", 1, true}, chr(8),
     {.redrawFrom = 0, .redrawTo = 1, .blankCells = 1}},
    {"Enter", {"ab", 0, true}, chr(13), {.modeChanged = true, .action = LineAction::ENTER}},
    {"Ctrl-C", {"ab", 0}, chr(3), {.action = LineAction::BREAK}},
    {"Ctrl-Break", {"ab", 0}, {CTRL_BREAK}, {.action = LineAction::BREAK}},
    {"Ctrl-T", {"ab", 0, true}, chr(20), {.action = LineAction::KEY_LABELS}},
};

void expectChange(const LineChange& got, const LineChange& expected) {
  EXPECT_EQ(got.redrawFrom, expected.redrawFrom);
  EXPECT_EQ(got.redrawTo, expected.redrawTo);
  EXPECT_EQ(got.blankCells, expected.blankCells);
  EXPECT_EQ(got.bell, expected.bell);
  EXPECT_EQ(got.modeChanged, expected.modeChanged);
  EXPECT_EQ(got.action, expected.action);
}

TEST(LineEditor, ChangesForTheScreen) {
  for (const ChangeRow& row : CHANGES) {
    SCOPED_TRACE(row.what);
    InputLine line = makeLine(row.start);
    expectChange(applyKey(line, row.key), row.expected);
  }
}

TEST(LineEditor, EnterAndBreakPutTheCursorAtTheEnd) {
  for (Key key : {chr(13), chr(3)}) {
    InputLine line{"abc", 1, false};
    applyKey(line, key);
    EXPECT_EQ(line.linePosition, 3);
  }
}

TEST(LineEditor, TypingKeysAreThoseWithoutARule) {
  for (uint8_t c : {'a', ' ', '\x01', '\x04', '\x1a', '\x7f', '\x80', '\0'}) {
    EXPECT_TRUE(typesByte(chr(c))) << int(c);
  }
  for (Key key : {chr(13), chr(8), chr(9), chr(10), chr(7), chr(3), Key{DEL}, Key{UNKNOWN}}) {
    EXPECT_FALSE(typesByte(key)) << testing::PrintToString(key);
  }
}

struct BatchRow {
  const char* what;
  LineState start;
  TextView bytes;
  LineState expected;
  LineChange change;
};

const BatchRow BATCHES[] = {
    {"into an empty line", {}, "abc", {"abc", 3}, {.redrawFrom = 0, .redrawTo = 3}},
    {"inserted in the middle", {"xy", 1, true}, "abc", {"xabcy", 4, true},
     {.redrawFrom = 1, .redrawTo = 5}},
    {"cut at the line's limit", {Text(250, 'a'), 250}, "0123456789",
     {Text(250, 'a') + "01234", 255}, {.redrawFrom = 250, .redrawTo = 255, .bell = true}},
    {"overwriting a full line stops at its end", {FULL, 252}, "xyzw",
     {Text(252, 'a') + "xyz", 255}, {.redrawFrom = 252, .redrawTo = 255, .bell = true}},
    {"refused whole", {FULL, 255}, "xy", {FULL, 255}, {.bell = true}},
};

TEST(LineEditor, CollectedBytesAreOneChange) {
  for (const BatchRow& row : BATCHES) {
    SCOPED_TRACE(row.what);
    InputLine line = makeLine(row.start);
    expectChange(typeBytes(line, row.bytes), row.change);
    EXPECT_EQ(line.lineText, row.expected.text);
    EXPECT_EQ(line.linePosition, row.expected.position);
  }
}

TEST(LineEditor, ATypingBatchHoldsTypingKeysUpToItsLimitAndTypesThemAsOneChange) {
  TypingBatch batch;
  EXPECT_FALSE(batch.hold(chr(13)));
  EXPECT_FALSE(batch.hold(Key{DEL}));
  EXPECT_TRUE(batch.empty());
  Text typed;
  for (size_t i = 0; i < TYPE_BATCH_MAX; ++i) {
    EXPECT_FALSE(batch.full()) << i;
    typed += static_cast<char>('a' + i);
    EXPECT_TRUE(batch.hold(chr(static_cast<uint8_t>(typed.back()))));
  }
  EXPECT_TRUE(batch.full());
  InputLine line{"xy", 1, true};
  expectChange(batch.typeInto(line), {.redrawFrom = 1, .redrawTo = TYPE_BATCH_MAX + 2});
  EXPECT_EQ(line.lineText, "x" + typed + "y");
  EXPECT_TRUE(batch.empty());
}

}  // namespace
