// Files of the host as tests read them back: whole, and as lines.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text.h"

// Every byte of the file; "" when it cannot be read.
inline Text readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of text without their line feeds; a last line without one counts.
inline std::vector<std::string> linesOf(TextView text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
