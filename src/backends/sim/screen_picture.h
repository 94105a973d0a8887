// The simulated instrument's default hardcopy: a picture of its screen, a
// graticule with one waveform trace, as an uncompressed 8-bit Windows BMP
// (640 by 480, a six-colour palette, about 300 kilobytes). Deterministic: the
// same bytes on every call.
#pragma once

#include "runtime/text.h"

constexpr int SCREEN_PICTURE_WIDTH = 640;
constexpr int SCREEN_PICTURE_HEIGHT = 480;

Text screenPictureBmp();
