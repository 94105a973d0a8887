#include "bus/bus_hint.h"

#include <cstdio>

#include "backends/bus_codes.h"
#include "runtime/reports.h"

namespace {

constexpr TextView OTHER_HAPPENED = "the interface refused the operation";
constexpr TextView OTHER_MEND = "check the interface and the instrument";
constexpr TextView STOPPED_MEND =
    "check the instrument (a hardcopy it ended or was interrupted in, a loose connection) and run "
    "again, or set a longer QVX_TIMEOUT for a slow instrument";

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

bool stoppedSending(const BusFailure& failure) {
  return failure.error == BUS_E_TIMEOUT && failure.imageBytesBefore > 0;
}

std::string happened(const BusFailure& failure, const Report* row) {
  if (!failure.happened.empty()) return failure.happened;
  std::string words(row != nullptr ? row->happened : OTHER_HAPPENED);
  if (stoppedSending(failure))
    words = "the instrument stopped sending after " + std::to_string(failure.imageBytesBefore) +
            " bytes of the image: no more came";
  // 0 waits for ever: a back end's own time-out then ended the wait.
  if (failure.error == BUS_E_TIMEOUT && failure.timeoutSeconds > 0)
    words += " within " + secondsText(failure.timeoutSeconds);
  return words;
}

}  // namespace

std::string busFailureWords(const BusFailure& failure) {
  const Report* row = findReport(ReportKind::HPIB, failure.error);
  std::string line = happened(failure, row);
  line += " while waiting for " + failure.waitedFor;
  if (!failure.where.empty()) line += " (" + failure.where + ")";
  if (!failure.detail.empty()) line += ": " + failure.detail;
  line += "; ";
  line += stoppedSending(failure) ? STOPPED_MEND : row != nullptr ? row->mend : OTHER_MEND;
  const bool traceHelps = failure.error != BUS_E_TIMEOUT && failure.error != BUS_E_NOT_CONTROLLER;
  if (traceHelps && !failure.traceWords.empty()) line += "; " + failure.traceWords;
  return line;
}
