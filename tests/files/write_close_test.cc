// Writing and closing: where appending starts, the 512-byte blocks, bytes
// kept unchanged, disk full, and character devices.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <numeric>
#include <vector>

#include "file_fixture.h"
#include "files/files.h"
#include "files/open_file.h"

namespace {

using WriteClose = FileFixture;

struct AppendCase {
  off_t length;
  std::vector<off_t> marks;  // offsets of END_OF_TEXT_MARK in the old file
  off_t start;               // where the new bytes must land
};

TEST_F(WriteClose, AppendingStartsAtTheFirstMarkOfTheLast128Bytes) {
  const AppendCase cases[] = {
      {0, {}, 0},          {100, {}, 100},       {100, {40, 70}, 40}, {50, {0}, 0},
      {128, {0}, 0},       {300, {100}, 300},    {300, {172}, 172},   {300, {171, 250}, 250},
      {300, {299}, 299},
  };
  const TextView added = "0123456789";
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", start " << c.start);
    Text bytes(static_cast<size_t>(c.length), 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    for (off_t mark : c.marks) bytes[static_cast<size_t>(mark)] = END_OF_TEXT_MARK;
    writeHostFile("OLD.BIN", bytes);

    fileOpenAppend("old.bin", 1);
    fileWriteText(1, added);
    fileClose(1);
    // Overwritten from the start on, never shortened.
    bytes.resize(std::max(bytes.size(), static_cast<size_t>(c.start) + added.size()));
    bytes.replace(static_cast<size_t>(c.start), added.size(), added);
    EXPECT_EQ(readHostFile("OLD.BIN"), bytes);
  }
}

// The host sees whole blocks of 512 while the file is open: a block is
// written only when the next byte arrives, the rest at the close.
TEST_F(WriteClose, TheFileGrowsIn512ByteBlocksUntilTheClose) {
  const std::vector<size_t> sequences[] = {{2000, 2000, 2000, 2000, 2000}, {512, 1, 511, 1, 0, 1024}};
  for (const auto& texts : sequences) {
    fileOpenAppend("blocks.bin", 1);
    Text all;
    for (size_t size : texts) {
      Text text(size, 0);
      for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((all.size() + i) * 7);
      fileWriteText(1, text);
      all += text;
      const size_t written = all.empty() ? 0 : (all.size() - 1) / 512 * 512;
      EXPECT_EQ(hostFileSize("BLOCKS.BIN"), static_cast<off_t>(written)) << all.size();
    }
    fileClose(1);
    EXPECT_EQ(readHostFile("BLOCKS.BIN"), all);
    ASSERT_EQ(unlink("BLOCKS.BIN"), 0);
  }
}

TEST_F(WriteClose, EveryByteValueIsStoredUnchangedAndNothingIsAdded) {
  Text every(256, 0);
  std::iota(every.begin(), every.end(), 0);
  fileOpenAppend("bytes.bin", 1);
  fileWriteText(1, "");
  for (int i = 0; i < 3; ++i) fileWriteText(1, every);
  fileWriteText(1, "");
  fileClose(1);
  EXPECT_EQ(readHostFile("BYTES.BIN"), every + every + every);
}

TEST_F(WriteClose, NumbersWithoutAnOpenFile) {
  const int16_t numbers[] = {-1, 0, 1, 2, 255, 256};
  for (int16_t number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(raisedBy([&] { fileWriteText(number, "x"); }), 52);
    EXPECT_EQ(raisedBy([&] { fileClose(number); }), 0);
  }
  fileOpenAppend("once.bin", 1);
  fileClose(1);
  EXPECT_EQ(raisedBy([] { fileClose(1); }), 0);
  EXPECT_EQ(raisedBy([] { fileWriteText(1, "x"); }), 52);
}

TEST_F(WriteClose, CloseAllWritesWhatEveryFileHolds) {
  fileOpenAppend("one.bin", 1);
  fileOpenAppend("last.bin", 255);
  fileWriteText(1, Text(600, '1'));
  fileWriteText(255, "end");
  fileCloseAll();
  EXPECT_EQ(readHostFile("ONE.BIN"), Text(600, '1'));
  EXPECT_EQ(readHostFile("LAST.BIN"), "end");
  EXPECT_EQ(findOpenFile(1), nullptr);
  EXPECT_EQ(findOpenFile(255), nullptr);
}

// What a child saw of a disk that filled up.
struct DiskFullReport {
  int16_t writeError = -1;
  bool openAfterWrite = false;
  int16_t closeError = -1;
  bool handleReleased = false;
  int16_t laterWrite = -1;
};

// Runs the writes in a child under a file size limit: the host then takes
// only the bytes below the limit and refuses the rest.
DiskFullReport writeUnderSizeLimit(rlim_t limit, size_t size, bool closeAll) {
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    DiskFullReport seen;
    fileOpenAppend("full.bin", 1);
    const int handle = findOpenFile(1)->handle;
    seen.writeError = raisedBy([&] { fileWriteText(1, Text(size, 'x')); });
    seen.openAfterWrite = findOpenFile(1) != nullptr;
    seen.closeError = raisedBy([&] { closeAll ? fileCloseAll() : fileClose(1); });
    seen.handleReleased = fcntl(handle, F_GETFD) < 0;
    seen.laterWrite = raisedBy([] { fileWriteText(1, "x"); });
    _exit(write(report[1], &seen, sizeof seen) == sizeof seen ? 0 : 1);
  }
  close(report[1]);
  DiskFullReport seen;
  EXPECT_EQ(read(report[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

TEST_F(WriteClose, DiskFullKeepsTheBytesTakenAndReleasesTheFile) {
  struct Case {
    rlim_t limit;
    size_t size;
    int16_t writeError;  // the block write that met the limit, or
    int16_t closeError;  // the write of the rest at the close
    bool closeAll = false;
  };
  const Case cases[] = {
      {300, 2000, 61, 0},   // the first block only partly taken
      {1000, 2000, 61, 0},  // the second block only partly taken
      {1024, 2000, 61, 0},  // the third block refused outright
      {1536, 2000, 0, 61},  // every whole block taken, the rest at the close refused
      {550, 600, 0, 61},    // the rest at the close only partly taken
      {512, 600, 0, 61},    // the rest at the close refused outright
      {550, 600, 0, 61, true},  // the same at the end of the run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const DiskFullReport seen = writeUnderSizeLimit(c.limit, c.size, c.closeAll);
    EXPECT_EQ(seen.writeError, c.writeError);
    // Closed by the write that met the limit: the close finds nothing.
    EXPECT_EQ(seen.openAfterWrite, c.writeError == 0);
    EXPECT_EQ(seen.closeError, c.closeError);
    EXPECT_TRUE(seen.handleReleased);
    EXPECT_EQ(seen.laterWrite, 52);
    EXPECT_EQ(readHostFile("FULL.BIN"), Text(c.limit, 'x'));
    ASSERT_EQ(unlink("FULL.BIN"), 0);
  }
}

TEST_F(WriteClose, NullDeviceIsACharacterDeviceWithNothingWaiting) {
  fileOpenAppend("\\dev\\null", 1);
  const OpenFile* file = findOpenFile(1);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->isCharDevice);
  EXPECT_EQ(file->mode, FileMode::OUTPUT);
  fileWriteText(1, Text(2000, END_OF_TEXT_MARK) + "abc");
  EXPECT_EQ(file->bufferFill, 0);
  EXPECT_EQ(raisedBy([] { fileClose(1); }), 0);
}

TEST_F(WriteClose, ADeviceThatTakesNothingIsFull) {
  fileOpenAppend("\\dev\\full", 1);
  EXPECT_EQ(raisedBy([] { fileWriteText(1, "x"); }), 61);
  EXPECT_EQ(findOpenFile(1), nullptr);
}

// Everything that arrived within the bound, up to want bytes.
Text readAvailable(int fd, size_t want) {
  Text got;
  char chunk[256];
  pollfd ready{fd, POLLIN, 0};
  while (got.size() < want && poll(&ready, 1, 2000) == 1) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// A terminal as the output file: raw, so a line feed gains no carriage
// return; 26 is dropped; each byte is out before the write returns; the
// terminal's own setting comes back at the close.
TEST_F(WriteClose, ATerminalGetsEveryByteButTheMarkUntranslated) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slavePath = ptsname(master);
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Text dosName = slavePath;
  for (char& c : dosName) c = c == '/' ? '\\' : c;

  fileOpenAppend(dosName, 1);
  fileWriteText(1, "a\nb\x1a\x1a" "c\r\n\xff");
  EXPECT_EQ(readAvailable(master, 7), "a\nbc\r\n\xff");
  termios settings;
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  fileClose(1);
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  EXPECT_NE(settings.c_oflag & OPOST, 0u);
  close(slave);
  close(master);
}

}  // namespace
