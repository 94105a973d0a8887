// One call of the library as the back end sees it: the status, error
// number and count it left, its outcome as an adapter error number, and its
// line in the wire trace (runtime/wire_trace.h):
//   gpib ibcmd(0, UNL TAD 30 LAD 1): ibsta 0x0100 (CMPL), count 3
//   gpib ibrd(0, 2000 bytes): ibsta 0xc100 (ERR TIMO CMPL), iberr 6 (transfer aborted), count 0
#pragma once

#include <string>

#include "backends/gpib/gpib_library.h"
#include "runtime/text.h"
#include "runtime/wire_trace.h"

struct CallResult {
  int status = 0;
  int error = 0;
  long count = 0;
  int outcome = 0;  // BUS_OK or an adapter error number

  bool timedOut() const;
  // After a failed system call the count is errno, not a number of bytes.
  bool countIsErrno() const;
};

// What the calling thread's last call left; a negative return counts as a
// failure too.
CallResult lastCall(const GpibLibrary& library, int returned);

// The call's result in words: "ibsta 0x2100 (END CMPL), count 4", with
// iberr and its meaning when the call failed.
std::string callResultWords(const CallResult& result);
// Writes "CALL: RESULT[, MORE]" for the gpib layer; call it only when
// wireTracing().
void traceCall(const std::string& call, const CallResult& result, const std::string& more = {});

// The call's result, and its line in the wire trace: "function(board,
// arguments)", the arguments built only when the trace is on.
template <class Arguments>
CallResult traced(const GpibLibrary& library, int returned, const char* function, int board,
                  Arguments arguments) {
  const CallResult result = lastCall(library, returned);
  if (wireTracing()) {
    const std::string more = arguments();
    traceCall(std::string(function) + "(" + std::to_string(board) + (more.empty() ? "" : ", " + more) +
                  ")",
              result);
  }
  return result;
}

// The library's names for a time-out step ("T100ms", "TNONE") and an
// ibask option ("IbaPAD"); an end-of-string mode in words ("0x140a REOS
// BIN", "0x0000").
std::string gpibStepName(int step);
std::string gpibOptionName(int option);
std::string gpibEosWords(int mode);
