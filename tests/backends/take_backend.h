// For tests that open a back end and look at its problem line: the back
// end an open gave (null when none), and its outcome's words in problem
// (empty when it opened).
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"

inline std::unique_ptr<BusBackend> takeBackend(OpenedBackend opened, std::string& problem) {
  problem = std::move(opened.outcome.words);
  return std::move(opened.backend);
}
