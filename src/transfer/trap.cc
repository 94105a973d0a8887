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
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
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

TextView errorTextOf(int16_t number) {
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

[[noreturn]] void defaultErrorReport(int16_t number, int32_t line, TextView address) {
  newLineDirect();
  writeDirect(errorTextOf(number));
  writeLinePlace(line, address);
  noteRunOutcome(RunOutcome::REPORT);
  finishReportHint(basicErrorWords(number));
  endProgram(true);
}

void printGeneralReport() {
  printText("BASIC error #", ITEM_JOIN);
  printInt16(trap.errorNumber, ITEM_JOIN);
  printText("occurred on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
  finishReportHint(basicErrorWords(trap.errorNumber));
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
  finishReportHint(busErrorWords(trapReportCode));
}

void resumeNext() {
  trap.errorNumber = 0;
  trap.state = TrapState::ARMED;
}

void errorTrap() {
  const int16_t trapErrorNumber = trap.errorNumber;
  if (trapErrorNumber == 53) {
    clearReportHint();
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

void trapRaisedError(int16_t number, int32_t line) {
  if (trap.state != TrapState::ARMED) {
    const bool startup = trap.state == TrapState::NOT_INSTALLED;
    defaultErrorReport(number, startup ? line : trap.errorLine,
                       startup ? STARTUP_FAILURE_ADDRESS : TRAP_FAILURE_ADDRESS);
  }
  trap.errorNumber = number;
  trap.errorLine = line;
  trap.state = TrapState::RUNNING;
  try {
    errorTrap();
  } catch (const RaisedError& raised) {
    trapRaisedError(raised.number, line);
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
    defaultErrorReport(raised.number, trap.errorLine, TRAP_FAILURE_ADDRESS);
  }
  if (endingSignal != SignalKind::NONE) {
    clearReportHint();
    writeHint(breakWords(std::exchange(endingSignal, SignalKind::NONE)));
  }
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
