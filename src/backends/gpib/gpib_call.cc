#include "backends/gpib/gpib_call.h"

#include <cstdio>
#include <cstring>

#include "backends/bus_codes.h"
#include "backends/gpib/gpib_mapping.h"
#include "runtime/wire_trace.h"

namespace {

struct StatusBit {
  int bit;
  const char* name;
};

// The status word's bits, highest first, as the library's documentation
// names them.
constexpr StatusBit STATUS_BITS[] = {
    {0x8000, "ERR"},  {0x4000, "TIMO"}, {0x2000, "END"}, {0x1000, "SRQI"}, {0x0800, "RQS"},
    {0x0100, "CMPL"}, {0x0080, "LOK"},  {0x0040, "REM"}, {0x0020, "CIC"},  {0x0010, "ATN"},
    {0x0008, "TACS"}, {0x0004, "LACS"}, {0x0002, "DTAS"}, {0x0001, "DCAS"},
};

constexpr const char* STEP_NAMES[] = {
    "TNONE", "T10us", "T30us", "T100us", "T300us", "T1ms", "T3ms", "T10ms", "T30ms",
    "T100ms", "T300ms", "T1s", "T3s", "T10s", "T30s", "T100s", "T300s", "T1000s"};

std::string statusWords(int status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "ibsta 0x%04x (", status & 0xFFFF);
  std::string words = hex;
  bool first = true;
  for (const StatusBit& bit : STATUS_BITS) {
    if ((status & bit.bit) == 0) continue;
    words += first ? "" : " ";
    words += bit.name;
    first = false;
  }
  return words + ")";
}

}  // namespace

bool CallResult::timedOut() const { return outcome != BUS_OK && (status & GPIB_STATUS_TIMO) != 0; }

bool CallResult::countIsErrno() const {
  return outcome != BUS_OK && (error == GPIB_EDVR || error == GPIB_EFSO);
}

CallResult lastCall(const GpibLibrary& library, int returned) {
  CallResult result;
  result.status = library.ThreadIbsta();
  if (returned < 0 || (returned & GPIB_STATUS_ERR) != 0) result.status |= GPIB_STATUS_ERR;
  result.error = library.ThreadIberr();
  result.count = library.ThreadIbcntl();
  result.outcome = gpibOutcome(result.status, result.error, static_cast<int>(result.count));
  return result;
}

std::string callResultWords(const CallResult& result) {
  std::string words = statusWords(result.status);
  if ((result.status & GPIB_STATUS_ERR) != 0) words += ", " + gpibErrorWords(result.error);
  words += ", count " + std::to_string(result.count);
  if (result.countIsErrno())
    words += " (errno: " + std::string(std::strerror(static_cast<int>(result.count))) + ")";
  return words;
}

void traceCall(const std::string& call, const CallResult& result, const std::string& more) {
  std::string line = call + ": " + callResultWords(result);
  if (!more.empty()) line += ", " + more;
  wireTrace("gpib", line);
}

std::string gpibStepName(int step) {
  if (step < 0 || step > GPIB_TIMEOUT_STEPS) return std::to_string(step);
  return STEP_NAMES[step];
}

std::string gpibOptionName(int option) {
  if (option == GPIB_ASK_PAD) return "IbaPAD";
  if (option == GPIB_ASK_SAD) return "IbaSAD";
  if (option == GPIB_ASK_SC) return "IbaSC";
  return std::to_string(option);
}

std::string gpibEosWords(int mode) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", mode & 0xFFFF);
  std::string words = hex;
  if ((mode & GPIB_EOS_REOS) != 0) words += " REOS";
  if ((mode & GPIB_EOS_XEOS) != 0) words += " XEOS";
  if ((mode & GPIB_EOS_BIN) != 0) words += " BIN";
  return words;
}
