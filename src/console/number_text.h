// Number texts: a sign position (a blank, or "-"), then the digits.
#pragma once

#include <cstdint>

#include "text.h"

Text integerText(int32_t value);
// Seven significant digits; fixed form while it fits, else exponent form.
Text singleText(float value);
