// Unsigned numbers as the settings write them: digits, with decimals
// ("30", "0.2", ".5", "5.") or without. No sign, exponent, blank or other
// byte is accepted.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/text.h"

std::optional<double> parseUnsignedDecimal(TextView text);
// Digits only, within 64 bits.
std::optional<uint64_t> parseWholeNumber(TextView text);
