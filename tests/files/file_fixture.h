// A fresh temporary directory as the working directory, and small helpers
// for the files that tests put in it and read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "files/files.h"
#include "runtime/raise.h"
#include "support/host_files.h"

// The error number that body raised, 0 for none.
template <class Body>
int16_t raisedBy(Body&& body) {
  try {
    body();
  } catch (const RaisedError& raised) {
    return raised.number;
  }
  return 0;
}

inline void writeHostFile(const std::string& path, TextView bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline off_t hostFileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

struct FileFixture : ::testing::Test {
  std::string directory;  // as the host spells it, e.g. /tmp/qvxAb12Cd
  std::string previous;

  void SetUp() override {
    // Short, so that resolved names stay well below 129 characters.
    char pattern[] = "/tmp/qvxXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    directory = real;
    previous = std::filesystem::current_path();
    ASSERT_EQ(chdir(directory.c_str()), 0);
  }
  void TearDown() override {
    try {
      fileCloseAll();
    } catch (const RaisedError&) {
    }
    EXPECT_EQ(chdir(previous.c_str()), 0);
    std::filesystem::remove_all(directory);
  }

  // The working directory as a resolved path, ending in "\".
  Text dosDirectory() const {
    Text dos = "C:" + directory + "/";
    for (char& c : dos) c = c == '/' ? '\\' : c;
    return dos;
  }

  // Every entry under the directory, as relative host paths.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
      names.insert(std::filesystem::relative(entry.path(), directory).string());
    }
    return names;
  }
};
