// What the test's own process writes to standard error while a body runs:
// file descriptor 2 is put on a file at path for the body, then given back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/host_files.h"

inline std::string capturedStandardError(const std::string& path,
                                         const std::function<void()>& body) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  return readHostFile(path);
}
