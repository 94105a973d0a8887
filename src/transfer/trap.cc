#include "transfer/trap.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "bus/adapter.h"
#include "console/console.h"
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

struct ErrorText {
  int16_t number;
  TextView text;
};

constexpr ErrorText ERROR_TEXTS[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {69, "Communication-buffer overflow"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
};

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
// The words that the error being handled brought with it.
std::string raisedWords;

// The texts of the errors that the program can report are in the report
// table; these are the rest of the language's.
TextView errorTextOf(int16_t number) {
  if (const Report* row = findReport(ReportKind::BASIC, number)) return row->text;
  for (const ErrorText& entry : ERROR_TEXTS) {
    if (entry.number == number) return entry.text;
  }
  return "Unprintable error";
}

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
  newLineDirect();
  writeDirect(errorTextOf(raised.number));
  writeLinePlace(line, address);
  noteRunOutcome(RunOutcome::REPORT);
  // A report before it (a file that cannot be written out at the close)
  // keeps its own line.
  if (!reportHint.empty()) writeHint(std::exchange(reportHint, {}));
  reportHint = defaultReportHintLine(raised.number, line, raised.words);
  endProgram(true);
}

// A report's line says, once the files are closed, what the image's file
// kept; a break's words say so of themselves.
void writeReportHint() {
  if (endingSignal != SignalKind::NONE) {
    reportHint.clear();
    writeHint(reportLead(ReportKind::BREAK, 0) + ": " +
              breakWords(std::exchange(endingSignal, SignalKind::NONE)));
    return;
  }
  if (reportHint.empty()) return;
  const std::string kept = keptWords();
  writeHint(kept.empty() ? reportHint : reportHint + "; " + kept);
  reportHint.clear();
}

void printGeneralReport() {
  printText("BASIC error #", ITEM_JOIN);
  printInt16(trap.errorNumber, ITEM_JOIN);
  printText("occurred on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
  reportHint = reportHintLine(ReportKind::BASIC, trap.errorNumber, raisedWords);
}

void printBusReport() {
  float trapReportCode = trap.errorState->busErrorCode;
  if (trapReportCode == 0) trapReportCode = trap.errorState->busLastError;
  printText("HP-IB error #", ITEM_JOIN);
  printSingle(trapReportCode, ITEM_JOIN);
  printText(" detected on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
  printText("Error: ", ITEM_JOIN);
  printText(trap.errorState->busErrorText, ITEM_END_LINE);
  reportHint = reportHintLine(ReportKind::HPIB, busErrorNumberOf(trapReportCode), busFailureHint());
}

void resumeNext() {
  trap.errorNumber = 0;
  trap.state = TrapState::ARMED;
}

void errorTrap() {
  const int16_t trapErrorNumber = trap.errorNumber;
  if (trapErrorNumber == 53) {
    resumeNext();
    return;
  }
  const auto busTrapNumber = static_cast<int16_t>(std::lround(BUS_ERROR_TRAP));
  if (trapErrorNumber != busTrapNumber) {
    printGeneralReport();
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
  raisedWords = raised.words;
  try {
    errorTrap();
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
