// The line editor of the input line: the line being typed and the effect of
// each key on it. Pure logic on the input side (input_line.h gives the
// order): it reads and draws nothing; each change says what the screen needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/key.h"
#include "runtime/text.h"

constexpr int INPUT_LINE_MAX = 255;
// Typing keys already waiting go into the line together, up to this many.
constexpr size_t TYPE_BATCH_MAX = 16;

// Made afresh, empty and in overwrite mode, for every line the operator types.
struct InputLine {
  Text lineText;              // 0 to INPUT_LINE_MAX bytes, any values
  uint16_t linePosition = 0;  // the cursor, 0 to the line's length
  bool insertMode = false;
};

enum class LineAction : uint8_t {
  NONE,
  ENTER,       // the line is finished; the cursor is at its end
  BREAK,       // the break key; the cursor is at the end of the text
  KEY_LABELS,  // show the key-label line, or blank it when it is shown
};

// What an applied key changed. The screen draws lineText[redrawFrom,
// redrawTo), then blanks blankCells cells after the line's end (cells that
// deletions freed), and puts the cursor at linePosition.
struct LineChange {
  size_t redrawFrom = 0;
  size_t redrawTo = 0;
  size_t blankCells = 0;
  bool bell = false;         // sound the bell; a refused key changes nothing else
  bool modeChanged = false;  // insertMode changed: show the cursor's other shape
  LineAction action = LineAction::NONE;
};

LineChange applyKey(InputLine& line, Key key);

// True for the keys that only type their character; such keys, when several
// are already waiting, are collected and given to typeBytes together.
bool typesByte(Key key);

// Types the bytes at the cursor, whatever their values, as that many typing
// keys would, but as one change. The bytes that would make the line longer
// than INPUT_LINE_MAX are refused, with the bell.
LineChange typeBytes(InputLine& line, TextView bytes);

// The typing keys taken while more keys wait, typed into the line as one
// change: when TYPE_BATCH_MAX are held, before any other key is applied, and
// when no more keys wait. So a burst of typing is drawn once, not key by key.
class TypingBatch {
 public:
  // Holds key when it only types its character (typesByte); false, holding
  // nothing, for any other key.
  bool hold(Key key);
  // Full: to be typed before another key is taken.
  bool full() const { return bytes_.size() == TYPE_BATCH_MAX; }
  bool empty() const { return bytes_.empty(); }
  TextView bytes() const { return bytes_; }
  // The held bytes typed at the cursor (typeBytes); the batch is then empty.
  LineChange typeInto(InputLine& line);

 private:
  Text bytes_;
};
