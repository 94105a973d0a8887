// fileDelete and fileOpenAppend against real files: what each name does to
// the directory, and the number it raises.
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "file_fixture.h"
#include "files/files.h"
#include "files/open_file.h"

namespace {

constexpr TextView OLD_BYTES = "old bytes\n";

// Entries made before the operation: "NAME" a file holding OLD_BYTES,
// "NAME!" the same but read-only, "NAME/" a directory, "NAME|" a FIFO (a
// harmless stand-in for any entry that is not an ordinary file).
struct FileCase {
  const char* what;
  std::vector<std::string> before;
  TextView typed;
  int16_t error;
  std::set<std::string> after;
  int16_t fileNumber = OUTPUT_FILE_NUMBER;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.what; }

std::string caseName(const ::testing::TestParamInfo<FileCase>& info) {
  std::string name = info.param.what;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct FileOperation : FileFixture, ::testing::WithParamInterface<FileCase> {
  void makeEntries() {
    for (std::string entry : GetParam().before) {
      if (entry.ends_with('/')) {
        ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
        continue;
      }
      if (entry.ends_with('|')) {
        entry.pop_back();
        ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
        continue;
      }
      const bool readOnly = entry.ends_with('!');
      if (readOnly) entry.pop_back();
      writeHostFile(entry, OLD_BYTES);
      if (readOnly) {
        ASSERT_EQ(chmod(entry.c_str(), 0444), 0);
      }
    }
  }
  // Whatever stayed was not touched.
  void expectAfter() {
    EXPECT_EQ(listing(), GetParam().after);
    for (const std::string& name : GetParam().after) {
      if (std::filesystem::is_regular_file(name) && hostFileSize(name) != 0) {
        EXPECT_EQ(readHostFile(name), OLD_BYTES) << name;
      }
    }
  }
};

using Delete = FileOperation;

TEST_P(Delete, LeavesTheDirectoryAsExpected) {
  makeEntries();
  EXPECT_EQ(raisedBy([] { fileDelete(GetParam().typed); }), GetParam().error);
  expectAfter();
}

INSTANTIATE_TEST_SUITE_P(Names, Delete, ::testing::Values(
    FileCase{"no such file", {}, "shot.bmp", 53, {}},
    FileCase{"typed in lower case", {"SHOT.BMP"}, "shot.bmp", 0, {}},
    FileCase{"host name in lower case", {"shot.bmp"}, "SHOT.BMP", 0, {}},
    FileCase{"exact name first", {"shot.bmp", "SHOT.BMP"}, "shot.bmp", 0, {"shot.bmp"}},
    FileCase{"two names that differ in case only", {"Shot.bmp", "shot.bmp"}, "shot.bmp", 53,
             {"Shot.bmp", "shot.bmp"}},
    FileCase{"in a subdirectory", {"sub/", "sub/x.bin"}, "SUB\\X.BIN", 0, {"sub"}},
    FileCase{"read-only", {"SHOT.BMP!"}, "shot.bmp", 75, {"SHOT.BMP"}},
    FileCase{"pattern", {"A.BIN"}, "*.bin", 53, {"A.BIN"}},
    FileCase{"directory", {"SUB/"}, "sub", 53, {"SUB"}},
    FileCase{"directory that does not exist", {}, "nodir\\x", 53, {}},
    FileCase{"drive that does not exist", {}, "d:\\x", 53, {}},
    FileCase{"not an ordinary file", {"PIPE|"}, "pipe", 53, {"PIPE"}},
    FileCase{"bad name beside a good one", {"SHOT.BMP"}, "shot.bmp;", 64, {"SHOT.BMP"}},
    FileCase{"nine characters before the dot", {"ABCDEFGH.BMP"}, "abcdefghi.bmp", 64,
             {"ABCDEFGH.BMP"}}),
    caseName);

using OpenAppend = FileOperation;

TEST_P(OpenAppend, LeavesTheDirectoryAsExpected) {
  makeEntries();
  const FileCase& c = GetParam();
  EXPECT_EQ(raisedBy([&] { fileOpenAppend(c.typed, c.fileNumber); }), c.error);
  const OpenFile* file = findOpenFile(c.fileNumber);
  EXPECT_EQ(file != nullptr, c.error == 0);
  if (file != nullptr) {
    EXPECT_EQ(TextView(file->resolvedPath, file->resolvedPathLength), fileResolveName(c.typed).path);
    EXPECT_EQ(file->mode, FileMode::APPEND);
  }
  fileCloseAll();
  expectAfter();
}

INSTANTIATE_TEST_SUITE_P(Names, OpenAppend, ::testing::Values(
    FileCase{"created under the upper-case name", {}, "shot.bmp", 0, {"SHOT.BMP"}},
    FileCase{"host name in lower case", {"shot.bmp"}, "SHOT.BMP", 0, {"shot.bmp"}},
    FileCase{"two names that differ in case only", {"Shot.bmp", "shot.bmp"}, "shot.bmp", 0,
             {"SHOT.BMP", "Shot.bmp", "shot.bmp"}},
    FileCase{"in a lower-case subdirectory", {"sub/"}, "SUB\\X.BIN", 0, {"sub", "sub/X.BIN"}},
    FileCase{"directory that does not exist", {}, "nodir\\x.bin", 76, {}},
    FileCase{"drive that does not exist", {}, "d:\\x.bin", 76, {}},
    FileCase{"relative name on a drive that does not exist", {}, "d:x.bin", 68, {}},
    FileCase{"read-only", {"SHOT.BMP!"}, "shot.bmp", 75, {"SHOT.BMP"}},
    FileCase{"directory", {"SUB/"}, "sub", 75, {"SUB"}},
    FileCase{"pattern", {"A.BIN"}, "*.bin", 64, {"A.BIN"}},
    FileCase{"bad name", {}, "abcdefghi.bin", 64, {}},
    FileCase{"file number 0", {}, "x.bin", 52, {}, 0},
    FileCase{"file number 256", {}, "x.bin", 52, {}, 256},
    FileCase{"file number 255", {}, "x.bin", 0, {"X.BIN"}, 255}),
    caseName);

using OpenAppendNumber = FileFixture;

TEST_F(OpenAppendNumber, InUseIsRefusedAndItsFileKeepsItsBytes) {
  fileOpenAppend("first.bin", 1);
  fileWriteText(1, "kept");
  EXPECT_EQ(raisedBy([] { fileOpenAppend("second.bin", 1); }), 52);
  fileClose(1);
  EXPECT_EQ(listing(), std::set<std::string>{"FIRST.BIN"});
  EXPECT_EQ(readHostFile("FIRST.BIN"), "kept");
}

}  // namespace
