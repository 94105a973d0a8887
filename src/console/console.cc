#include "console/console.h"

#include "console/number_text.h"
#include "console/redirected_output.h"
#include "runtime/breaks.h"
#include "runtime/hints.h"

namespace {

constexpr size_t FIT_LIMIT = 256;  // an item this long never fits
constexpr int END_PROMPT_PAUSE_MS = 300;
constexpr TextView END_PROMPT = "Hit any key to return to system";

}  // namespace

Console::Console(ConsolePorts& ports)
    : ports_(ports), screen_(state_, terminalOutput_), keyboard_(ports.keyboard(), [this] { flush(); }) {}

void Console::start() {
  state_ = ConsoleState{};
  const ConsoleFound found = ports_.open();
  state_.outputRedirected = found.outputRedirected;
  state_.inputRedirected = found.inputRedirected;
  eraseByte_ = found.eraseByte;
  standardOutput_.attach(&ports_.standardOutput());
  if (found.terminalFound) terminalOutput_.attach(&ports_.terminal());
  keyboard_.start(!state_.inputRedirected);
  if (found.terminalFound) startScreen(found);
  flush();
  holdHintsAtTerminal();
}

// The terminal's window, and the cursor where the terminal says it stands.
void Console::startScreen(const ConsoleFound& found) {
  state_.screenRows = found.rows;
  state_.screenWidth = found.columns;
  state_.windowTop = 1;
  state_.windowBottom = static_cast<uint8_t>(state_.screenRows - 1);
  if (!found.canDraw) return;
  if (!state_.inputRedirected) keyboard_.keep(found.keysAtStart.data(), found.keysAtStart.size());
  screen_.start(found.cursorRow, found.cursorColumn, found.kind);
}

void Console::finish() {
  flush();
  screen_.finish();
  ports_.restoreModes();
  // Below what the program drew: its cursor stands past the last thing it
  // wrote, at a line's start when that ended its line. With standard
  // output elsewhere, the terminal shows nothing of the program's.
  releaseHints(state_.outputRedirected || state_.cursorColumn == 1);
}

// Bytes by rule of where standard output goes, collected, not yet sent.
void Console::putBytes(TextView bytes) {
  if (state_.outputRedirected) {
    putRedirected(bytes);
  } else {
    screen_.putBytes(bytes);
  }
}

void Console::putRedirected(TextView bytes) { redirectedPutBytes(standardOutput_, state_.outputColumn, bytes); }

void Console::putLineEnd() { putBytes("\r"); }

void Console::applyFitRule(size_t length) {
  const size_t width = state_.screenWidth;
  const size_t used = (state_.outputRedirected ? state_.outputColumn : state_.cursorColumn) - 1u;
  const bool fits = length < FIT_LIMIT && used <= width && length <= width - used;
  if (!fits && used > 0) putLineEnd();
}

void Console::printItem(TextView text, ItemEnd end) {
  applyFitRule(text.size());
  putBytes(text);
  if (end == ITEM_END_LINE) putLineEnd();
  flush();
}

void Console::printText(TextView text, ItemEnd end) { printItem(text, end); }
void Console::printInt16(int16_t value, ItemEnd end) { printItem(integerText(value) + " ", end); }
void Console::printInt32(int32_t value, ItemEnd end) { printItem(integerText(value) + " ", end); }
void Console::printSingle(float value, ItemEnd end) { printItem(singleText(value) + " ", end); }

void Console::outputBytes(TextView bytes) {
  putBytes(bytes);
  flush();
}

void Console::outputLineEnd() {
  putLineEnd();
  flush();
}

void Console::flush() {
  standardOutput_.flush();
  terminalOutput_.flush();
}

void Console::writeDirect(TextView bytes) {
  if (state_.outputRedirected) {
    standardOutput_.append(bytes.data(), bytes.size());
  } else {
    screen_.putGlyphs(bytes);
  }
  flush();
}

void Console::newLineDirect() {
  if (state_.outputRedirected) {
    standardOutput_.append("\r\n", 2);
  } else {
    screen_.newLine();
  }
  flush();
}

void Console::soundBell() {
  if (state_.outputRedirected) {
    standardOutput_.append('\a');
  } else {
    terminalBell(terminalOutput_);
  }
  flush();
}

void Console::endPrompt() {
  if (state_.inputRedirected || state_.outputRedirected) return;
  forgetWakeUps();
  newLineDirect();
  writeDirect(END_PROMPT);
  if (keyboard_.pause(END_PROMPT_PAUSE_MS)) {
    keyboard_.discardTypeAhead();
    keyboard_.awaitKey();
  }
  newLineDirect();
}
