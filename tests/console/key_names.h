// Readable keys in test failures.
#pragma once

#include <ostream>

#include "console/key.h"

inline void PrintTo(Key key, std::ostream* out) {
  *out << "Key{" << static_cast<int>(key.name) << ", " << static_cast<int>(key.code) << "}";
}
