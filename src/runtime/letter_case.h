// Names compared as the protocols and VISA take them: the letters A to Z
// equal a to z, and every other byte only itself.
#pragma once

#include "runtime/text.h"

bool sameIgnoringCase(TextView a, TextView b);
// text begins with start, in any case.
bool startsIgnoringCase(TextView text, TextView start);
