#include "console/console.h"

#include <unistd.h>

#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/redirected_output.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "runtime/hints.h"

namespace {

constexpr size_t FIT_LIMIT = 256;  // an item this long never fits
constexpr int END_PROMPT_PAUSE_MS = 300;
constexpr TextView END_PROMPT = "Hit any key to return to system";
constexpr size_t START_KEYS_ROOM = 256;

ConsoleState state;

// The terminal's window: its size, and the cursor where the terminal says
// it stands; with no answer, as if on the last row.
void startScreen() {
  terminalSize(state.screenRows, state.screenWidth);
  state.windowTop = 1;
  state.windowBottom = static_cast<uint8_t>(state.screenRows - 1);
  if (!terminalCanDraw()) return;
  int row = state.screenRows;
  int column = 1;
  char keys[START_KEYS_ROOM];
  size_t keysLength = 0;
  if (!terminalCursorReport(row, column, keys, keysLength, sizeof keys)) {
    row = state.screenRows;
    column = 1;
  }
  if (!state.inputRedirected) keyboardKeep(keys, keysLength);
  screenStart(row, column);
}

// Bytes by rule of where standard output goes, collected, not yet sent.
void putBytes(TextView bytes) {
  if (state.outputRedirected) {
    redirectedPutBytes(bytes);
  } else {
    screenPutBytes(bytes);
  }
}

void putLineEnd() { putBytes("\r"); }

void applyFitRule(size_t length) {
  const size_t width = state.screenWidth;
  const size_t used = (state.outputRedirected ? state.outputColumn : state.cursorColumn) - 1u;
  const bool fits = length < FIT_LIMIT && used <= width && length <= width - used;
  if (!fits && used > 0) putLineEnd();
}

void printItem(TextView text, ItemEnd end) {
  applyFitRule(text.size());
  putBytes(text);
  if (end == ITEM_END_LINE) putLineEnd();
  consoleFlush();
}

void printNumber(const Text& numberText, ItemEnd end) { printItem(numberText + " ", end); }

}  // namespace

void consoleStart() {
  state = ConsoleState{};
  state.outputRedirected = isatty(1) == 0;
  state.inputRedirected = isatty(0) == 0;
  redirectedStart();
  const bool terminalFound = terminalOpen(!state.inputRedirected, !state.outputRedirected);
  keyboardStart(!state.inputRedirected);
  if (terminalFound) startScreen();
  consoleFlush();
  holdHintsAtTerminal();
}

void consoleFinish() {
  consoleFlush();
  screenFinish();
  terminalRestoreModes();
  // Below what the program drew: its cursor stands past the last thing it
  // wrote, at a line's start when that ended its line. With standard
  // output elsewhere, the terminal shows nothing of the program's.
  releaseHints(state.outputRedirected || state.cursorColumn == 1);
}

const ConsoleState& consoleState() { return state; }
ConsoleState& mutableConsoleState() { return state; }

void printText(TextView text, ItemEnd end) { printItem(text, end); }
void printInt16(int16_t value, ItemEnd end) { printNumber(integerText(value), end); }
void printInt32(int32_t value, ItemEnd end) { printNumber(integerText(value), end); }
void printSingle(float value, ItemEnd end) { printNumber(singleText(value), end); }

void outputBytes(TextView bytes) {
  putBytes(bytes);
  consoleFlush();
}

void outputLineEnd() {
  putLineEnd();
  consoleFlush();
}

void consoleFlush() {
  redirectedOutput().flush();
  terminalOutput().flush();
}

void writeDirect(TextView bytes) {
  if (state.outputRedirected) {
    redirectedOutput().append(bytes.data(), bytes.size());
  } else {
    screenPutGlyphs(bytes);
  }
  consoleFlush();
}

void newLineDirect() {
  if (state.outputRedirected) {
    redirectedOutput().append("\r\n", 2);
  } else {
    screenNewLine();
  }
  consoleFlush();
}

void soundBell() {
  if (state.outputRedirected) {
    redirectedOutput().append('\a');
  } else {
    terminalBell();
  }
  consoleFlush();
}

void consoleEndPrompt() {
  if (state.inputRedirected || state.outputRedirected) return;
  keyboardForgetWakeUps();
  newLineDirect();
  writeDirect(END_PROMPT);
  if (keyboardPause(END_PROMPT_PAUSE_MS)) {
    keyboardDiscardTypeAhead();
    keyboardAwaitKey();
  }
  newLineDirect();
}
