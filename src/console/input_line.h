// The input line: the operator's one line of input.
#pragma once

#include "runtime/text.h"

constexpr int INPUT_LINE_MAX = 255;

// Shows the prompt and "? ", lets the operator type and edit a line, and
// gives back the one text item taken from it. The break key ends the
// program; the end of redirected input raises 62.
Text inputText(TextView prompt);
