/*
 * Runs a whole console against a scripted keyboard and recording sinks, with its terminal output
 * drawn on an in-memory screen. The script is a queue, and the timeout of a read decides whether
 * the pause or check at its front may pass. Earlier screen text is fed before the console starts,
 * because open() reports the cursor that text leaves.
 */
#include "console/console_on_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

ScriptedKeys::~ScriptedKeys() {
  for (const Step& step : script_) {
    if (step.kind == Step::CHECK) ADD_FAILURE() << "the console never waited for the key before a check";
  }
}

InputRead ScriptedKeys::read(char* room, size_t capacity, int timeoutMs) {
  while (!script_.empty()) {
    Step& step = script_.front();
    if (step.kind == Step::BYTES) {
      // A burst longer than the room given keeps its unread rest at the front for the next read.
      const size_t length = std::min(capacity, step.bytes.size());
      step.bytes.copy(room, length);
      step.bytes.erase(0, length);
      if (step.bytes.empty()) script_.pop_front();
      return {InputStatus::BYTE, length};
    }
    // Neither a pause nor a check is over for a look at what is there now.
    if (timeoutMs == 0) return {InputStatus::TIMEOUT};
    if (step.kind == Step::PAUSE) {
      script_.pop_front();
      if (timeoutMs > 0) return {InputStatus::TIMEOUT};
      continue;
    }
    // A check waits for a read without limit (negative timeout); a timed read leaves it in place.
    if (timeoutMs > 0) return {InputStatus::TIMEOUT};
    // Moved out and popped before it runs, so a check may itself add steps to the script.
    const std::function<void()> check = std::move(step.check);
    script_.pop_front();
    check();
  }
  return {timeoutMs < 0 ? InputStatus::END : InputStatus::TIMEOUT};
}

OutputSink::Sent RecordingSink::send(TextView sent) {
  bytes += sent;
  pieces.emplace_back(sent);
  if (screen_ != nullptr) screen_->feed(sent);
  return {sent.size(), false};
}

ConsoleOnScreen::ConsoleOnScreen(const ScreenOptions& given)
    : options(given), screen(given.rows, given.columns), terminalSink(&screen), console(*this) {
  screen.feed(options.shownBefore);
  console.start();
}

ConsoleFound ConsoleOnScreen::open() {
  ConsoleFound found;
  found.inputRedirected = options.inputRedirected;
  found.outputRedirected = options.outputRedirected;
  found.terminalFound = !options.inputRedirected || !options.outputRedirected;
  found.canDraw = found.terminalFound;
  // Capped because 256 would become 0 in eight bits.
  found.rows = static_cast<uint8_t>(std::min(options.rows, 255));
  found.columns = static_cast<uint8_t>(std::min(options.columns, 255));
  const TerminalCursor cursor = screen.cursor();
  found.cursorRow = cursor.row;
  found.cursorColumn = cursor.column;
  found.kind = options.kind;
  return found;
}
