#include "backends/gpib/gpib_mapping.h"

#include <array>
#include <cerrno>

#include "backends/bus_codes.h"
#include "backends/gpib/gpib_library.h"

namespace {

struct ErrorMapping {
  int error;
  int busError;
};

// Library error numbers with an adapter meaning; any other is BUS_E_UNKNOWN.
constexpr std::array<ErrorMapping, 6> ERROR_MAP = {{
    {GPIB_ECIC, BUS_E_NOT_CONTROLLER},
    {GPIB_ESAC, BUS_E_NOT_CONTROLLER},
    {GPIB_ENOL, BUS_E_TIMEOUT},
    {GPIB_EADR, BUS_E_ADDRESSING},
    {GPIB_EARG, BUS_E_RANGE},
    {GPIB_ENEB, BUS_E_SELECT},
}};

struct ErrorWords {
  int error;
  const char* words;
};

constexpr std::array<ErrorWords, 16> ERROR_WORDS = {{
    {GPIB_EDVR, "system call failed"},
    {GPIB_ECIC, "board is not controller-in-charge"},
    {GPIB_ENOL, "no listeners"},
    {GPIB_EADR, "board not addressed correctly"},
    {GPIB_EARG, "invalid argument"},
    {GPIB_ESAC, "board is not system controller"},
    {GPIB_EABO, "transfer aborted"},
    {GPIB_ENEB, "no such board"},
    {GPIB_EDMA, "DMA error"},
    {GPIB_EOIP, "asynchronous transfer in progress"},
    {GPIB_ECAP, "not supported by the board"},
    {GPIB_EFSO, "file system error"},
    {GPIB_EBUS, "bus error"},
    {GPIB_ESTB, "serial poll status bytes lost"},
    {GPIB_ESRQ, "service request stuck"},
    {GPIB_ETAB, "table problem"},
}};

// A failed system call with one of these errno values means that the board's
// device file or driver is not there or not usable: no board answers.
constexpr std::array<int, 5> NO_BOARD_ERRNOS = {ENOENT, ENODEV, ENXIO, EACCES, EPERM};

// Step k (1 to 17) lasts STEP_SECONDS[k - 1].
constexpr std::array<double, GPIB_TIMEOUT_STEPS> STEP_SECONDS = {
    10e-6,  30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3, 100e-3,
    300e-3, 1,     3,      10,     30,   100,  300,   1000};

int systemCallFailure(int errnoValue) {
  for (int value : NO_BOARD_ERRNOS)
    if (value == errnoValue) return BUS_E_SELECT;
  return BUS_E_UNKNOWN;
}

}  // namespace

int gpibOutcome(int status, int error, int count) {
  if ((status & GPIB_STATUS_ERR) == 0) return BUS_OK;
  // A time-out shows in the status whatever error number comes with it
  // (an aborted transfer, usually).
  if ((status & GPIB_STATUS_TIMO) != 0) return BUS_E_TIMEOUT;
  if (error == GPIB_EDVR) return systemCallFailure(count);
  for (const ErrorMapping& entry : ERROR_MAP)
    if (entry.error == error) return entry.busError;
  return BUS_E_UNKNOWN;
}

std::string gpibErrorWords(int error) {
  const char* words = "unknown error";
  for (const ErrorWords& entry : ERROR_WORDS)
    if (entry.error == error) words = entry.words;
  return "iberr " + std::to_string(error) + ", " + words;
}

int gpibStepWithin(double seconds) {
  int step = 1;
  while (step < GPIB_TIMEOUT_STEPS && STEP_SECONDS[step] <= seconds) ++step;
  return step;
}

double gpibTimeoutSeconds(int step) {
  if (step < 1 || step > GPIB_TIMEOUT_STEPS) return 0;
  return STEP_SECONDS[step - 1];
}

int gpibTermination(bool end, size_t stored, size_t count, const EnterRules& rules,
                    unsigned char lastByte) {
  int bits = 0;
  if (end && stored > 0) {
    if (rules.matchEnabled && lastByte == rules.matchCharacter)
      bits |= BUS_TERM_MATCH;
    else if (rules.eoiEnabled)
      bits |= BUS_TERM_EOI;
  }
  if (stored == count) bits |= BUS_TERM_COUNT;
  return bits;
}
