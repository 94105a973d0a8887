#include "bus/bus_hint.h"

#include <cstdio>

#include "backends/bus_codes.h"

namespace {

struct ErrorWords {
  int error;
  TextView happened;
  TextView mend;
};

constexpr ErrorWords ERROR_WORDS[] = {
    {BUS_E_TIMEOUT, "no answer",
     "check that the instrument is switched on, connected and at that address, or set a "
     "longer QVX_TIMEOUT"},
    {BUS_E_SELECT, "the interface could not be reached",
     "check QVX_INTERFACE and that the interface is connected"},
    {BUS_E_NOT_CONTROLLER, "the interface is not the bus's system controller",
     "make it system controller (for linux-gpib, master in gpib.conf) or choose another "
     "QVX_INTERFACE"},
    {BUS_E_RANGE, "a value was out of the range the interface takes", "report this as a fault"},
    {BUS_E_UNKNOWN, "the interface failed", "check the connection and the instrument"},
};

constexpr ErrorWords OTHER_ERROR = {0, "the interface refused the operation",
                                    "check the interface and the instrument"};

const ErrorWords& wordsOf(int error) {
  for (const ErrorWords& words : ERROR_WORDS)
    if (words.error == error) return words;
  return OTHER_ERROR;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::string waitDescription;

}  // namespace

void busDescribeWait(TextView what) { waitDescription = what; }

std::string takeWaitDescription() {
  std::string what = std::move(waitDescription);
  waitDescription.clear();
  return what;
}

std::string busFailureWords(const BusFailure& failure) {
  const ErrorWords& words = wordsOf(failure.error);
  std::string line(failure.happened.empty() ? words.happened : failure.happened);
  // 0 waits for ever: a back end's own time-out then ended the wait.
  if (failure.error == BUS_E_TIMEOUT && failure.timeoutSeconds > 0 && failure.happened.empty())
    line += " within " + secondsText(failure.timeoutSeconds);
  line += " while waiting for " + failure.waitedFor;
  if (!failure.where.empty()) line += " (" + failure.where + ")";
  if (!failure.detail.empty()) line += ": " + failure.detail;
  line += "; ";
  line += words.mend;
  const bool traceHelps = failure.error != BUS_E_TIMEOUT && failure.error != BUS_E_NOT_CONTROLLER;
  if (traceHelps && !failure.traceWords.empty()) line += "; " + failure.traceWords;
  return line;
}
