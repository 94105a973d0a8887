// The program's name and version as the run names itself (the wire trace's
// header; --version says the same).
#pragma once

#include "runtime/text.h"

constexpr TextView PROGRAM_AND_VERSION = "cpy-qvx 1.0";
