// The bus error state: four fields owned by the program and registered once
// with the bus adapter, which rewrites them at the end of every bus
// operation (busComplete). Bus operations never raise; the caller compares
// busErrorCode with NO_BUS_ERROR after each one.
#pragma once

#include <cstdint>

#include "backends/bus_codes.h"
#include "runtime/text.h"

constexpr float NO_BUS_ERROR = 0.0f;
constexpr int BUS_ERROR_TEXT_LENGTH = 64;
constexpr int BUS_ERROR_SOURCE_LENGTH = 16;

struct BusErrorState {
  float busErrorCode = 0;
  Text busErrorText = Text(BUS_ERROR_TEXT_LENGTH, ' ');
  Text busErrorSource = Text(BUS_ERROR_SOURCE_LENGTH, ' ');
  float busLastError = 0;
};

// Keeps references to the four fields for every later bus operation. Changes
// nothing and raises nothing. The texts must already have their full length.
void busRegisterErrorState(float& busErrorCode, Text& busErrorText, Text& busErrorSource,
                           float& busLastError);

// The completion rule, applied by the adapter once at the end of each
// operation with its error number k (0 for success, 1 to 8 for a failure).
// Success clears code, text and source unless the text already begins with
// a blank; failure sets code and last error to 100000 + k, the text to
// text k padded to 64 and the source to "HP-IB" padded to 16.
void busComplete(int k);
