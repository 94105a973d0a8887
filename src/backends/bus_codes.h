// The numbers that every back end and the bus adapter share: the adapter's
// error numbers and the termination bits of an input.
#pragma once

#include <cstdint>

// Adapter error numbers k; the code of error k is 100000 + k.
enum BusErrorNumber : int {
  BUS_OK = 0,
  BUS_E_UNKNOWN = 1,
  BUS_E_SELECT = 2,
  BUS_E_RANGE = 3,
  BUS_E_TIMEOUT = 4,
  BUS_E_NOT_CONTROLLER = 5,
  BUS_E_PASS_CONTROL = 6,
  BUS_E_NUMBER = 7,
  BUS_E_ADDRESSING = 8,
};

// Not an adapter error number: what a back end's own calls give when a
// signal cut their wait short. It never leaves a back end as a number: the
// back end's operation returns it as a signalled outcome (backend.h).
constexpr int BUS_SIGNALLED = -1;

// Termination reason bits of an input, combined by OR.
constexpr int16_t BUS_TERM_COUNT = 1;
constexpr int16_t BUS_TERM_MATCH = 2;
constexpr int16_t BUS_TERM_EOI = 4;
