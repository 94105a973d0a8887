// console_driver: runs the console and the error trap step by step, one step
// an argument, as the program would, for whole-program tests. It starts as
// cpy-qvx does (its console, break handlers, consoleStart) and ends normally after the
// last step. Every step is one statement, so a raised error goes to the
// trap. Steps:
//   t:TEXT  T:TEXT   printText with ITEM_JOIN / ITEM_END_LINE
//   i:N     I:N      printInt16, the same
//   l:N     L:N      printInt32
//   s:X     S:X      printSingle
//   dots:N           N times printText(".", ITEM_JOIN)
//   direct:TEXT      writeDirect
//   newline          newLineDirect
//   bell             soundBell
//   trap             start-up: the bus error state registered, the trap armed
//   raise:N          raiseError(N), on line 99 once the trap is armed, else line 0
//   bus:K            a bus operation ending with adapter error K, then its check
//   quietbus:K       the same without the check
//   open:NAME        fileOpenAppend(NAME) as the output file
//   write:TEXT       fileWriteText to the output file
//   filelimit:N      files may grow to N bytes from now on (RLIMIT_FSIZE), so
//                    that a write beyond fails as on a full disk
//   input            inputText(""), then its text printed with ITEM_END_LINE
//   keys:N           N input bytes read, printed as 16-bit numbers
//   buswait          a wait for the instrument that only a signal ends
//   cursor:SHAPE     the cursor shown, "underline" or "block"
//   labels:TEXT      TEXT drawn on the screen's last row as the key labels
//   state            the console's state on standard error
// TEXT takes \n, \r, \t, \\ and \xHH for any byte.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "bus/error_state.h"
#include "console/system_ports.h"
#include "files/files.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"
#include "runtime/standard_streams.h"
#include "transfer/run_console.h"
#include "transfer/signal_ending.h"
#include "transfer/trap.h"

namespace {

BusErrorState errorState;
bool trapInstalled = false;

Text unescaped(TextView text) {
  static const std::map<char, char> SIMPLE = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'\\', '\\'}};
  Text bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 >= text.size()) {
      bytes += text[at];
    } else if (text[at + 1] == 'x' && at + 3 < text.size()) {
      bytes += static_cast<char>(std::stoi(Text(text.substr(at + 2, 2)), nullptr, 16));
      at += 3;
    } else {
      bytes += SIMPLE.at(text[++at]);
    }
  }
  return bytes;
}

int32_t number(TextView text) { return static_cast<int32_t>(std::stol(Text(text))); }

void printState() {
  const ConsoleState& s = consoleState();
  std::fprintf(stderr, "rows=%d columns=%d row=%d column=%d input=%s output=%s\n", s.screenRows,
               s.screenWidth, s.cursorRow, s.cursorColumn, s.inputRedirected ? "redirected" : "terminal",
               s.outputRedirected ? "redirected" : "terminal");
}

void readKeys(int count) {
  for (int i = 0; i < count; ++i) {
    const InputByte in = runConsole().keyboard().readByte(-1);
    if (in.status == InputStatus::SIGNAL) endIfSignalled();
    if (in.status != InputStatus::BYTE) return;
    printInt16(in.byte, ITEM_JOIN);
  }
}

// As a back end waits: the wake-up beside what it waits for, then the end.
[[noreturn]] void waitForTheInstrument() {
  for (;;) {
    if (pauseUntil(Deadline::forEver()) == WaitOutcome::SIGNALLED) endIfSignalled();
  }
}

void limitFileSize(int32_t bytes) {
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_FSIZE, &limit);
}

void busOperation(int k) {
  busComplete(k);
  if (errorState.busErrorCode != NO_BUS_ERROR) raiseError(static_cast<int16_t>(BUS_ERROR_TRAP));
}

void showCursor(TextView shape) {
  runConsole().screen().showCursor(shape == "block" ? CursorShape::BLOCK : CursorShape::UNDERLINE);
  runConsole().flush();
}

void showKeyLabels(TextView labels) {
  runConsole().screen().drawLastRow(labels);
  runConsole().mutableState().keyLabelsShown = true;
  runConsole().flush();
}

using Step = std::function<void(TextView argument)>;

const std::map<Text, Step>& steps() {
  static const std::map<Text, Step> STEPS = {
      {"t", [](TextView a) { printText(unescaped(a), ITEM_JOIN); }},
      {"T", [](TextView a) { printText(unescaped(a), ITEM_END_LINE); }},
      {"i", [](TextView a) { printInt16(static_cast<int16_t>(number(a)), ITEM_JOIN); }},
      {"I", [](TextView a) { printInt16(static_cast<int16_t>(number(a)), ITEM_END_LINE); }},
      {"l", [](TextView a) { printInt32(number(a), ITEM_JOIN); }},
      {"L", [](TextView a) { printInt32(number(a), ITEM_END_LINE); }},
      {"s", [](TextView a) { printSingle(std::stof(Text(a)), ITEM_JOIN); }},
      {"S", [](TextView a) { printSingle(std::stof(Text(a)), ITEM_END_LINE); }},
      {"dots", [](TextView a) { for (int n = number(a); n > 0; --n) printText(".", ITEM_JOIN); }},
      {"direct", [](TextView a) { writeDirect(unescaped(a)); }},
      {"newline", [](TextView) { newLineDirect(); }},
      {"bell", [](TextView) { soundBell(); }},
      {"trap",
       [](TextView) {
         busRegisterErrorState(errorState.busErrorCode, errorState.busErrorText,
                               errorState.busErrorSource, errorState.busLastError);
         installErrorTrap(errorState);
         trapInstalled = true;
       }},
      {"raise", [](TextView a) { raiseError(static_cast<int16_t>(number(a))); }},
      {"bus", [](TextView a) { busOperation(number(a)); }},
      {"quietbus", [](TextView a) { busComplete(number(a)); }},
      {"open", [](TextView a) { fileOpenAppend(a, OUTPUT_FILE_NUMBER); }},
      {"write", [](TextView a) { fileWriteText(OUTPUT_FILE_NUMBER, unescaped(a)); }},
      {"filelimit", [](TextView a) { limitFileSize(number(a)); }},
      {"input", [](TextView) { printText(inputText(""), ITEM_END_LINE); }},
      {"keys", [](TextView a) { readKeys(number(a)); }},
      {"buswait", [](TextView) { waitForTheInstrument(); }},
      {"cursor", showCursor},
      {"labels", [](TextView a) { showKeyLabels(unescaped(a)); }},
      {"state", [](TextView) { printState(); }},
  };
  return STEPS;
}

void runStep(TextView step) {
  const size_t colon = step.find(':');
  const TextView name = step.substr(0, colon);
  const TextView argument = colon == TextView::npos ? TextView() : step.substr(colon + 1);
  const Step& body = steps().at(Text(name));
  const int32_t line = trapInstalled ? MAIN_LINE_NUMBER : STARTUP_LINE_NUMBER;
  statement(line, [&] { body(argument); });
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardStreams();
  SystemPorts ports;
  Console console(ports);
  useRunConsole(console);
  installBreakHandlers(endRunOnSignal, finishRunOnSignal);
  consoleStart();
  for (int i = 1; i < argc; ++i) runStep(argv[i]);
  endNormally();
}
