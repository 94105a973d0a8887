// Text: a byte string with an explicit length, in the PC's 8-bit character
// set. Any byte value may appear; nothing is terminated.
#pragma once

#include <string>
#include <string_view>

using Text = std::string;
using TextView = std::string_view;
