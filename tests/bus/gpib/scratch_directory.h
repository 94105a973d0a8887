// A directory of a test's own under /tmp, removed with all it holds, and
// reading a file whole: for traces and captured output.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "text.h"

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char name[] = "/tmp/qvx-gpib-XXXXXX";
    if (mkdtemp(name) != nullptr) dir_ = name;
  }
  ~ScratchDirectory() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !dir_.empty(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline Text readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
