// Taking the one text item from a finished input line.
#pragma once

#include <optional>

#include "runtime/text.h"

// Leading blanks are skipped. An item in double quotes is the bytes up to the
// next quote, or to the line's end when none closes it; blanks after the
// closing quote are skipped. Any other item runs to a comma or the line's
// end, without its trailing blanks. Empty when the line is empty or blank.
// Nothing (the line is to be typed again) when anything but the line's end
// follows the item.
std::optional<Text> takeTextItem(TextView line);
