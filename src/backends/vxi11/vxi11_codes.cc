#include "backends/vxi11/vxi11_codes.h"

#include <algorithm>
#include <array>
#include <string>

#include "backends/bus_codes.h"

namespace {

struct Vxi11ErrorRow {
  long code;
  TextView text;
  int busError;
};

// Ordered so that the first row with a given adapter error is the code a
// server sends for it.
constexpr std::array<Vxi11ErrorRow, 15> VXI11_ERRORS = {{
    {VXI11_OK, "no error", BUS_OK},
    {VXI11_IO_TIMEOUT, "I/O timeout", BUS_E_TIMEOUT},
    // What a gateway answers for an instrument that is absent or powered
    // off: the same report as a bus on which nothing answers.
    {VXI11_IO_ERROR, "I/O error", BUS_E_TIMEOUT},
    {VXI11_NOT_ACCESSIBLE, "device not accessible", BUS_E_SELECT},
    {VXI11_INVALID_ADDRESS, "invalid address", BUS_E_SELECT},
    {VXI11_SYNTAX_ERROR, "syntax error", BUS_E_UNKNOWN},
    {VXI11_INVALID_LINK, "invalid link identifier", BUS_E_UNKNOWN},
    {VXI11_PARAMETER_ERROR, "parameter error", BUS_E_UNKNOWN},
    {VXI11_NO_CHANNEL, "channel not established", BUS_E_UNKNOWN},
    {VXI11_NOT_SUPPORTED, "operation not supported", BUS_E_UNKNOWN},
    {VXI11_OUT_OF_RESOURCES, "out of resources", BUS_E_UNKNOWN},
    {VXI11_LOCKED, "device locked by another link", BUS_E_UNKNOWN},
    {VXI11_NO_LOCK, "no lock held by this link", BUS_E_UNKNOWN},
    {VXI11_ABORT, "abort", BUS_E_UNKNOWN},
    {VXI11_CHANNEL_EXISTS, "channel already established", BUS_E_UNKNOWN},
}};

const Vxi11ErrorRow* rowOf(long code) {
  const auto row = std::find_if(VXI11_ERRORS.begin(), VXI11_ERRORS.end(),
                                [code](const Vxi11ErrorRow& r) { return r.code == code; });
  return row == VXI11_ERRORS.end() ? nullptr : &*row;
}

}  // namespace

int vxi11BusError(long code) {
  const Vxi11ErrorRow* row = rowOf(code);
  return row ? row->busError : BUS_E_UNKNOWN;
}

long vxi11ErrorForBus(int busError) {
  const auto row =
      std::find_if(VXI11_ERRORS.begin(), VXI11_ERRORS.end(),
                   [busError](const Vxi11ErrorRow& r) { return r.busError == busError; });
  return row == VXI11_ERRORS.end() ? VXI11_IO_ERROR : row->code;
}

TextView vxi11ErrorText(long code) {
  const Vxi11ErrorRow* row = rowOf(code);
  return row ? row->text : "unknown error";
}

std::string vxi11ErrorWords(long code) {
  return "VXI-11 error " + std::to_string(code) + ", " + std::string(vxi11ErrorText(code));
}
