// The input line: the prompt and "? ", the operator's keys up to Enter, the
// text item taken from the line and "Redo from start" when it is refused,
// the break, and the end of redirected input.
#include "console/input_line.h"

#include <cstring>
#include <optional>
#include <string>

#include "console/key_labels.h"
#include "console/key_source.h"
#include "console/line_echo.h"
#include "console/line_editor.h"
#include "console/text_item.h"
#include "runtime/breaks.h"
#include "runtime/raise.h"

namespace {

constexpr TextView QUESTION_MARK = "? ";
constexpr TextView REDO_FROM_START = "Redo from start";
constexpr int16_t INPUT_PAST_END = 62;

// One line being typed, from the cursor after "? " to Enter.
class LineEntry {
 public:
  LineEntry(Console& console, KeySource& keys)
      : console_(console), keys_(keys), echo_(console.screen(), console.state()) {}
  // The finished line. The break ends the program, and the end of
  // redirected input raises 62.
  Text read();

 private:
  NextKey nextKey();
  bool applyOne(Key key);
  void typeBatch();
  void show(const LineChange& change);
  void cursorToEnd();
  [[noreturn]] void breakOff(SignalKind kind);
  [[noreturn]] void inputEnded(int waitErrno);

  Console& console_;
  KeySource& keys_;
  InputLine line_;
  LineEcho echo_;
  TypingBatch batch_;
};

Text LineEntry::read() {
  for (;;) {
    const NextKey next = nextKey();
    if (next.event == KeyEvent::KEY && batch_.hold(next.key)) {
      if (batch_.full()) typeBatch();
      continue;
    }
    typeBatch();  // an editing key, or anything else, comes after them
    switch (next.event) {
      case KeyEvent::KEY:
        if (applyOne(next.key)) return line_.lineText;
        break;
      case KeyEvent::SIGNAL:
        if (pendingSignal() != SignalKind::NONE) breakOff(pendingSignal());
        break;
      case KeyEvent::END: inputEnded(next.waitErrno);
      case KeyEvent::NONE: break;
    }
  }
}

// A key already here, else, once the collected bytes are in the line, one
// awaited with the cursor shown.
NextKey LineEntry::nextKey() {
  NextKey next = keys_.next(false);
  if (next.event != KeyEvent::NONE || !batch_.empty()) return next;
  echo_.showCursor(line_);
  next = keys_.next(true);
  echo_.hideCursor();
  return next;
}

// True at Enter.
bool LineEntry::applyOne(Key key) {
  const LineChange change = applyKey(line_, key);
  show(change);
  switch (change.action) {
    case LineAction::ENTER: return true;
    case LineAction::BREAK: breakOff(SignalKind::INTERRUPT);
    case LineAction::KEY_LABELS: toggleKeyLabels(console_.screen(), console_.mutableState()); break;
    case LineAction::NONE: break;
  }
  return false;
}

void LineEntry::typeBatch() {
  if (!batch_.empty()) show(batch_.typeInto(line_));
}

void LineEntry::show(const LineChange& change) {
  echo_.draw(line_, change);
  if (change.bell) console_.soundBell();
}

void LineEntry::cursorToEnd() {
  line_.linePosition = static_cast<uint16_t>(line_.lineText.size());
  echo_.placeCursor(line_);
}

// "*Break*" right after the typed text, then the program's end.
void LineEntry::breakOff(SignalKind kind) {
  cursorToEnd();
  console_.keyboard().discardTypeAhead();
  endOnSignal(kind);
}

// No line end: the error's report goes on from the last byte read.
// A wait for input that failed ends the line as its end would, in words of
// its own.
void LineEntry::inputEnded(int waitErrno) {
  cursorToEnd();
  if (waitErrno != 0)
    raiseError(INPUT_PAST_END, std::string("the wait for standard input failed (") +
                                   std::strerror(waitErrno) + ")");
  raiseError(INPUT_PAST_END);
}

// The line end after Enter. Redirected standard output gets the line only
// now; the screen, which showed it, moves to a new row.
void endLine(Console& console, TextView line) {
  if (console.state().outputRedirected) {
    console.putRedirected(line);
    console.screen().newLine();
  }
  console.outputLineEnd();
}

}  // namespace

Text inputText(Console& console, TextView prompt) {
  KeySource keys(console.keyboard(), console.state().inputRedirected, console.eraseByte());
  for (;;) {
    console.outputBytes(prompt);
    console.outputBytes(QUESTION_MARK);
    const Text line = LineEntry(console, keys).read();
    endLine(console, line);
    if (std::optional<Text> item = takeTextItem(line)) return *item;
    console.outputLineEnd();
    console.printText(REDO_FROM_START, ITEM_END_LINE);
  }
}
