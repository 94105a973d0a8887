#include "console/line_editor.h"

#include <algorithm>

namespace {

using enum KeyName;

constexpr size_t TAB_WIDTH = 8;

size_t lineEnd(const InputLine& line) { return line.lineText.size(); }

LineChange moveTo(InputLine& line, size_t position) {
  line.linePosition = static_cast<uint16_t>(position);
  return {};
}

// Writes bytes at the cursor as one typing: all of them, or none and the
// bell when the line would outgrow INPUT_LINE_MAX.
LineChange typeAt(InputLine& line, TextView bytes) {
  size_t at = line.linePosition;
  size_t grown = line.insertMode ? lineEnd(line) + bytes.size()
                                 : std::max(lineEnd(line), at + bytes.size());
  if (grown > INPUT_LINE_MAX) return {.bell = true};
  if (line.insertMode) {
    line.lineText.insert(at, bytes);
  } else {
    line.lineText.replace(at, bytes.size(), bytes);
  }
  moveTo(line, at + bytes.size());
  return {.redrawFrom = at, .redrawTo = line.insertMode ? lineEnd(line) : at + bytes.size()};
}

// Deletes count bytes from `from`, leaving the cursor there; the rest of the
// line moves left over the gap and its old last cells are freed.
LineChange deleteBytes(InputLine& line, size_t from, size_t count) {
  line.lineText.erase(from, count);
  moveTo(line, from);
  return {.redrawFrom = from, .redrawTo = lineEnd(line), .blankCells = count};
}

bool isWordByte(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

bool wordAt(const InputLine& line, size_t i) { return isWordByte(line.lineText[i]); }

LineChange keyLabels(InputLine&) { return {.action = LineAction::KEY_LABELS}; }
LineChange ignore(InputLine&) { return {}; }
LineChange bell(InputLine&) { return {.bell = true}; }

LineChange backspace(InputLine& line) {
  if (line.linePosition > 0) return deleteBytes(line, line.linePosition - 1u, 1);
  return line.lineText.empty() ? LineChange{} : deleteBytes(line, 0, 1);
}

LineChange del(InputLine& line) {
  return line.linePosition < lineEnd(line) ? deleteBytes(line, line.linePosition, 1) : LineChange{};
}

LineChange erase(InputLine& line) { return deleteBytes(line, 0, lineEnd(line)); }

LineChange deleteToEnd(InputLine& line) {
  return deleteBytes(line, line.linePosition, lineEnd(line) - line.linePosition);
}

LineChange left(InputLine& line) {
  return line.linePosition > 0 ? moveTo(line, line.linePosition - 1u) : LineChange{};
}

LineChange right(InputLine& line) {
  return line.linePosition < lineEnd(line) ? moveTo(line, line.linePosition + 1u)
                                           : typeAt(line, " ");
}

LineChange home(InputLine& line) { return moveTo(line, 0); }
LineChange end(InputLine& line) { return moveTo(line, lineEnd(line)); }

// Enter and the break both leave the cursor at the end of the line.
LineChange enter(InputLine& line) {
  end(line);
  return {.action = LineAction::ENTER};
}

LineChange breakLine(InputLine& line) {
  end(line);
  return {.action = LineAction::BREAK};
}

// Back over any separators before the cursor, then to the start of that word.
LineChange wordLeft(InputLine& line) {
  size_t i = line.linePosition;
  while (i > 0 && !wordAt(line, i - 1)) --i;
  while (i > 0 && wordAt(line, i - 1)) --i;
  return moveTo(line, i);
}

LineChange wordRight(InputLine& line) {
  size_t i = line.linePosition;
  while (i < lineEnd(line) && wordAt(line, i)) ++i;
  while (i < lineEnd(line) && !wordAt(line, i)) ++i;
  return moveTo(line, i);
}

LineChange toggleInsert(InputLine& line) {
  line.insertMode = !line.insertMode;
  return {};
}

LineChange tab(InputLine& line) {
  return typeAt(line, Text(TAB_WIDTH - line.linePosition % TAB_WIDTH, ' '));
}

struct KeyRule {
  Key key;  // a character matches by its code, an extended key by its name
  LineChange (*apply)(InputLine&);
  bool modeOff = false;  // the key switches insert mode off first
};

constexpr bool MODE_OFF = true;
constexpr Key chr(uint8_t character) { return characterKey(character); }

// The keys of the input line. A character not here is typed into the line;
// an extended key not here is dropped without a sound.
constexpr KeyRule KEY_RULES[] = {
    {chr(13), enter, MODE_OFF},
    {chr(8), backspace},
    {{DEL}, del},
    {chr(27), erase, MODE_OFF},
    {chr(21), erase, MODE_OFF},
    {{LEFT}, left, MODE_OFF},
    {chr(29), left, MODE_OFF},
    {{RIGHT}, right, MODE_OFF},
    {chr(28), right, MODE_OFF},
    {{HOME}, home, MODE_OFF},
    {chr(11), home, MODE_OFF},
    {{END}, end, MODE_OFF},
    {chr(14), end, MODE_OFF},
    {{CTRL_LEFT}, wordLeft, MODE_OFF},
    {chr(2), wordLeft, MODE_OFF},
    {{CTRL_RIGHT}, wordRight, MODE_OFF},
    {chr(6), wordRight, MODE_OFF},
    {{CTRL_END}, deleteToEnd, MODE_OFF},
    {chr(5), deleteToEnd, MODE_OFF},
    {{INS}, toggleInsert},
    {chr(18), toggleInsert},
    {chr(9), tab},
    {chr(20), keyLabels},
    {{CTRL_BREAK}, breakLine, MODE_OFF},
    {chr(3), breakLine, MODE_OFF},
    {{FUNCTION}, ignore},
    {chr(10), ignore, MODE_OFF},
    {{UP}, bell},
    {{DOWN}, bell},
    {{PGUP}, bell},
    {{PGDN}, bell},
    {{CTRL_HOME}, bell},
    {{CTRL_PGUP}, bell},
    {{CTRL_PGDN}, bell},
    {{SHIFT_TAB}, bell},
    {{CTRL_2}, bell},
    {{ALT}, bell},
    {{SHIFT_FUNCTION}, bell},
    {{CTRL_FUNCTION}, bell},
    {{ALT_FUNCTION}, bell},
    {{NO_PICTURE}, bell},
    {chr(7), bell},
    {chr(12), bell},
    {chr(30), bell},
    {chr(31), bell},
};

const KeyRule* findRule(Key key) {
  for (const KeyRule& rule : KEY_RULES) {
    if (rule.key.name == key.name && (key.name != CHARACTER || rule.key.code == key.code)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

bool typesByte(Key key) { return key.name == CHARACTER && findRule(key) == nullptr; }

LineChange applyKey(InputLine& line, Key key) {
  const KeyRule* rule = findRule(key);
  if (rule == nullptr) {
    char character = static_cast<char>(key.code);
    return key.name == CHARACTER ? typeBytes(line, TextView(&character, 1)) : LineChange{};
  }
  bool wasInsert = line.insertMode;
  if (rule->modeOff) line.insertMode = false;
  LineChange change = rule->apply(line);
  change.modeChanged = line.insertMode != wasInsert;
  return change;
}

bool TypingBatch::hold(Key key) {
  if (!typesByte(key)) return false;
  bytes_ += static_cast<char>(key.code);
  return true;
}

LineChange TypingBatch::typeInto(InputLine& line) {
  const LineChange change = typeBytes(line, bytes_);
  bytes_.clear();
  return change;
}

LineChange typeBytes(InputLine& line, TextView bytes) {
  // Overwriting can go on to the last byte of a full line; inserting cannot.
  size_t room = INPUT_LINE_MAX - (line.insertMode ? lineEnd(line) : line.linePosition);
  TextView fits = bytes.substr(0, room);
  LineChange change = fits.empty() ? LineChange{} : typeAt(line, fits);
  change.bell = fits.size() < bytes.size();
  return change;
}
