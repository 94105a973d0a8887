// The simulated instrument's image=N: byte i has the value i mod 256.
#pragma once

#include <cstddef>

#include "runtime/text.h"

inline Text countingImage(size_t size) {
  Text image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i % 256);
  return image;
}
