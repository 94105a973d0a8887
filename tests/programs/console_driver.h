// How whole-program tests start console_driver (see console_driver.cc for
// its steps).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness/child_process.h"

inline ChildProgram consoleDriver(std::vector<std::string> steps, std::vector<std::string> env = {}) {
  return {QVX_TEST_BIN_DIR "/console_driver", std::move(steps), std::move(env), ""};
}
