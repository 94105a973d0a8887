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

enum class TrapState { NOT_INSTALLED, ARMED, RUNNING };

struct Trap {
  TrapState state = TrapState::NOT_INSTALLED;
  const BusErrorState* errorState = nullptr;
  int16_t errorNumber = 0;
  int32_t errorLine = 0;
} trap;

// What the end steps owe standard error once the files are closed: the
// report's line, still without what the image's file kept, and the signal
// that ended the run, whose words follow it. It travels as an argument
// from the report to the end steps.
struct EndHints {
  std::string reportLine;
  SignalKind signal = SignalKind::NONE;
};

// A signal that comes while a report is under way (its text, its stop
// line, the files' close) unwinds to that report's frame, which holds the
// line, and the ending goes on there.
struct ReportCutShort {
  SignalKind kind;
};
bool reportUnderWay = false;

[[noreturn]] void endProgram(bool endPrompt, EndHints hints);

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

void closeFiles(const EndHints& hints);
void writeEndHints(const EndHints& hints);
[[noreturn]] void finishEnd(bool endPrompt);

// The report's steps (its text, then its stop), then the end steps with
// its line. The line is there before the report's first byte goes out: a
// signal while standard output or the close blocks still finds it, and the
// ending goes on with it. signal: the one that already ended the run.
template <class Steps>
[[noreturn]] void endWithReport(std::string line, SignalKind signal, Steps&& steps) {
  EndHints hints{std::move(line), signal};
  try {
    reportUnderWay = true;
    steps();
    noteRunOutcome(RunOutcome::REPORT);
    closeFiles(hints);
  } catch (const ReportCutShort& cut) {
    reportUnderWay = false;
    hints.signal = cut.kind;
    endProgram(cut.kind == SignalKind::INTERRUPT, hints);
  }
  reportUnderWay = false;
  writeEndHints(hints);
  finishEnd(true);
}

// A report before it (a file that cannot be written out at the close)
// keeps its own line, and a signal that ended the run keeps its words
// for after this report's.
[[noreturn]] void defaultErrorReport(const RaisedError& raised, int32_t line, TextView address,
                                     const EndHints& before = {}) {
  if (!before.reportLine.empty()) writeHint(before.reportLine);
  endWithReport(defaultReportHintLine(raised.number, line, raised.words), before.signal, [&] {
    newLineDirect();
    writeDirect(basicErrorText(raised.number));
    writeLinePlace(line, address);
  });
}

// A file that fails to close while the program ends gets the default
// report; its record is already released, so the second round is quiet.
void closeFiles(const EndHints& hints) {
  try {
    fileCloseAll();
  } catch (const RaisedError& raised) {
    trap.state = TrapState::RUNNING;
    defaultErrorReport(raised, trap.errorLine, TRAP_FAILURE_ADDRESS, hints);
  }
}

// A report's line says, once the files are closed, what the image's file
// kept; a break's words say so of themselves. A signal that ends the run
// while a report's line waits for the close (the STOP line or the close
// itself blocked) ends it a second time: the report keeps its line, and
// the break has its own after it.
void writeEndHints(const EndHints& hints) {
  if (!hints.reportLine.empty()) {
    const std::string kept = keptWords();
    writeHint(kept.empty() ? hints.reportLine : hints.reportLine + "; " + kept);
  }
  if (hints.signal != SignalKind::NONE)
    writeHint(reportLead(ReportKind::BREAK, 0) + ": " + breakWords(hints.signal));
}

void printGeneralReport() {
  printText("BASIC error #", ITEM_JOIN);
  printInt16(trap.errorNumber, ITEM_JOIN);
  printText("occurred on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
}

float trapReportCode() {
  float code = trap.errorState->busErrorCode;
  return code == 0 ? trap.errorState->busLastError : code;
}

void printBusReport() {
  printText("HP-IB error #", ITEM_JOIN);
  printSingle(trapReportCode(), ITEM_JOIN);
  printText(" detected on line #", ITEM_JOIN);
  printInt32(trap.errorLine, ITEM_END_LINE);
  printText("Error: ", ITEM_JOIN);
  printText(trap.errorState->busErrorText, ITEM_END_LINE);
}

// The stop after a report: two line ends, then the stop line.
void printStop(int32_t line, TextView address) {
  newLineDirect();
  newLineDirect();
  writeDirect("STOP");
  writeLinePlace(line, address);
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
    endWithReport(reportHintLine(ReportKind::BASIC, trapErrorNumber, raisedWords),
                  SignalKind::NONE, [] {
                    printGeneralReport();
                    printStop(MAIN_LINE_NUMBER, GENERAL_STOP_ADDRESS);
                  });
  }
  endWithReport(reportHintLine(ReportKind::HPIB, busErrorNumberOf(trapReportCode()), raisedWords),
                SignalKind::NONE, [] {
                  printBusReport();
                  printStop(MAIN_LINE_NUMBER, BUS_STOP_ADDRESS);
                });
}

// The end steps: files closed, the hints that waited for the close, the
// end prompt when both streams are the terminal and endPrompt is asked
// for, terminal restored, exit with the outcome noted
// (runtime/run_outcome.h).
void endProgram(bool endPrompt, EndHints hints) {
  closeFiles(hints);
  writeEndHints(hints);
  finishEnd(endPrompt);
}

void finishEnd(bool endPrompt) {
  // Before the end prompt, which may wait long: the instrument's side learns
  // now that the run is over.
  busAdapterShutdown();
  const ConsoleState& console = consoleState();
  if (endPrompt && !console.inputRedirected && !console.outputRedirected) consoleEndPrompt();
  consoleFinish();
  exitRun();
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

void endAfterSignal(SignalKind kind) {
  if (reportUnderWay) throw ReportCutShort{kind};
  endProgram(kind == SignalKind::INTERRUPT, {"", kind});
}

void endNormally() {
  statement(MAIN_LINE_NUMBER, [] { fileCloseAll(); });
  busAdapterShutdown();
  consoleFinish();
  exitRun();
}
