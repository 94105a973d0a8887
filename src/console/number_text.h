// Number texts: a sign position (a blank, or "-"), then the digits.
#pragma once

#include <cstdint>

#include "runtime/text.h"

// Seven significant digits for a single-precision number.
constexpr int SINGLE_DIGITS = 7;

// The digits of the magnitude with no leading zeros and no grouping.
Text integerText(int32_t value);
// The magnitude written with 16 significant digits, rounded to seven
// (5 or more in the eighth place rounds up) and stripped of trailing zeros:
// fixed form while the exponent and the digits before the point stay
// within seven ("255", ".5", ".0000001"), else exponent form ("1E+07",
// "1.234568E+07", "1E-08"). Negative zero prints as zero.
Text singleText(float value);
