#include "transfer/trap.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "bus/adapter.h"
#include "transfer/run_console.h"
#include "files/files.h"
#include "runtime/breaks.h"
#include "runtime/hints.h"
#include "runtime/reports.h"
#include "transfer/report_words.h"
#include "runtime/run_outcome.h"

namespace {

// Code places printed after "at address": the two stops of the trap and the
// two places where the default error report can be reached.
constexpr TextView GENERAL_STOP_ADDRESS = "1F4A:0C56";
constexpr TextView BUS_STOP_ADDRESS = "1F4A:0CB2";
constexpr TextView STARTUP_FAILURE_ADDRESS = "1F4A:0012";
constexpr TextView TRAP_FAILURE_ADDRESS = "1F4A:0D1E";

enum class TrapState { NOT_INSTALLED, ARMED, RUNNING };

struct Trap {
  TrapState state = TrapState::NOT_INSTALLED;
  const BusErrorState* errorState = nullptr;
  int16_t errorNumber = 0;
  int32_t errorLine = 0;
} trap;

// Set for the end steps after a signal: its hint follows the files' close.
SignalKind endingSignal = SignalKind::NONE;
// The report's hint line, written once the files are closed, so that it can
// say what the image's file kept.
std::string reportHint;

// "MODULE_NAME padded with one blank to 8 characters", then " at address ".
void writeLinePlace(int32_t line, TextView address) {
  writeDirect(" in ");
  writeDirect("line ");
  writeDirect(std::to_string(line));
  writeDirect(" of ");
  writeDirect("module ");
  Text module(MODULE_NAME);
  module.resize(8, ' ');
  writeDirect(module);
  writeDirect(" at address ");
  writeDirect(address);
  newLineDirect();
}

[[noreturn]] void defaultErrorReport(const RaisedError& raised, int32_t line, TextView address) {
  // A report before it (a file that cannot be written out at the close)
  // keeps its own line.
  if (!reportHint.empty()) writeHint(std::exchange(reportHint, {}));
  reportHint = defaultReportHintLine(raised.number, line, raised.words);
  newLineDirect();
  writeDirect(basicErrorText(raised.number));
  writeLinePlace(line, address);
  noteRunOutcome(RunOutcome::REPORT);
  endProgram(true);
}

// A report's line says, once the files are closed, what the image's file
// kept; a break's words say so of themselves. A signal that ends the run
// while a report's line waits for the close (the STOP line or the close
// itself blocked) ends it a second time: the report keeps its line, and
// the break has its own after it.
void writeReportHint() {
  if (!reportHint.empty()) {
    const std::string line = std::exchange(reportHint, {});
    const std::string kept = keptWords();
    writeHint(kept.empty() ? line : line + "; " + kept);
  }
  if (endingSignal != SignalKind::NONE)
    writeHint(reportLead(ReportKind::BREAK, 0) + ": " +
              breakWords(std::exchange(endingSignal, SignalKind::NONE)));
}

// Each report's line is set before its first byte goes out: a signal while
// standard output blocks still finds it.
void printGeneralReport(const std::string& raisedWords) {
  reportHint = reportHintLine(ReportKind::BASIC, trap.errorNumber, raisedWords);
  printText("BASIC error #", ITEM_JOIN);
  printInt16(trap.errorNumber, ITEM_JOIN);
  printText("occurred on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
}

void printBusReport() {
  float trapReportCode = trap.errorState->busErrorCode;
  if (trapReportCode == 0) trapReportCode = trap.errorState->busLastError;
  reportHint = reportHintLine(ReportKind::HPIB, busErrorNumberOf(trapReportCode), busFailureHint());
  printText("HP-IB error #", ITEM_JOIN);
  printSingle(trapReportCode, ITEM_JOIN);
  printText(" detected on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
  printText("Error: ", ITEM_JOIN);
  printText(trap.errorState->busErrorText, ITEM_END_LINE);
}

void resumeNext() {
  trap.errorNumber = 0;
  trap.state = TrapState::ARMED;
}

// Handles the error in trap, with the words that the raise brought.
void errorTrap(const std::string& raisedWords) {
  const int16_t trapErrorNumber = trap.errorNumber;
  if (trapErrorNumber == 53) {
    resumeNext();
    return;
  }
  const auto busTrapNumber = static_cast<int16_t>(std::lround(BUS_ERROR_TRAP));
  if (trapErrorNumber != busTrapNumber) {
    printGeneralReport(raisedWords);
    stopProgram(MAIN_LINE_NUMBER, GENERAL_STOP_ADDRESS);
  }
  printBusReport();
  stopProgram(MAIN_LINE_NUMBER, BUS_STOP_ADDRESS);
}

}  // namespace

void installErrorTrap(const BusErrorState& errorState) {
  trap.errorState = &errorState;
  trap.state = TrapState::ARMED;
}

void beforeStatement() { endIfTerminated(); }

void trapRaisedError(const RaisedError& raised, int32_t line) {
  if (trap.state != TrapState::ARMED) {
    const bool startup = trap.state == TrapState::NOT_INSTALLED;
    defaultErrorReport(raised, startup ? line : trap.errorLine,
                       startup ? STARTUP_FAILURE_ADDRESS : TRAP_FAILURE_ADDRESS);
  }
  trap.errorNumber = raised.number;
  trap.errorLine = line;
  trap.state = TrapState::RUNNING;
  try {
    errorTrap(raised.words);
  } catch (const RaisedError& again) {
    trapRaisedError(again, line);
  }
}

void stopProgram(int32_t line, TextView address) {
  newLineDirect();
  newLineDirect();
  writeDirect("STOP");
  writeLinePlace(line, address);
  noteRunOutcome(RunOutcome::REPORT);
  endProgram(true);
}

void endProgram(bool endPrompt) {
  try {
    fileCloseAll();
  } catch (const RaisedError& raised) {
    // A file that fails to close while the program ends gets the default
    // report; its record is already released, so the second round is quiet.
    trap.state = TrapState::RUNNING;
    defaultErrorReport(raised, trap.errorLine, TRAP_FAILURE_ADDRESS);
  }
  writeReportHint();
  // Before the end prompt, which may wait long: the instrument's side learns
  // now that the run is over.
  busAdapterShutdown();
  const ConsoleState& console = consoleState();
  if (endPrompt && !console.inputRedirected && !console.outputRedirected) consoleEndPrompt();
  consoleFinish();
  exitRun();
}

void endAfterSignal(SignalKind kind) {
  endingSignal = kind;
  endProgram(kind == SignalKind::INTERRUPT);
}

void endNormally() {
  statement(MAIN_LINE_NUMBER, [] { fileCloseAll(); });
  busAdapterShutdown();
  consoleFinish();
  exitRun();
}
