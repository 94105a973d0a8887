// fileOpenAppend: opens a file, or creates it, and places the writing
// position at its end of text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/file_errors.h"
#include "files/file_hints.h"
#include "files/files.h"
#include "files/host_files.h"
#include "files/open_file.h"

namespace {

[[noreturn]] void giveUp(const FileNames& names, int fd, int16_t number, const std::string& cause) {
  close(fd);
  raiseFileError(names, number, cause);
}

// hostOpen, except that an open cut short by a signal (the wait for a
// FIFO's reader) ends the run as the signal asks; errno is kept for the
// caller otherwise.
int openOrEnd(const Text& hostPath, int access) {
  const int fd = hostOpen(hostPath, access);
  if (fd < 0 && errno == EINTR) {
    fileWaitSignalled();
    errno = EINTR;
  }
  return fd;
}

// Creates the missing file and closes it again.
void createEmpty(const FileNames& names) {
  const int fd = hostCreate(names.host);
  if (fd >= 0) {
    close(fd);
    return;
  }
  // It appeared meanwhile: the open that follows judges what it is.
  const int error = errno;
  if (error == EEXIST) return;
  const HostFailure kind = hostFailureOf(error);
  const std::string cause = "it cannot be created (" + causeOf(error) + ")";
  if (kind == HostFailure::NOT_FOUND) raiseFileError(names, FILE_NOT_FOUND, cause);
  // No room for another directory entry.
  if (kind == HostFailure::DISK_FULL)
    raiseFileError(names, TOO_MANY_FILES,
                   "its directory has no room for another entry (" + causeOf(error) + ")");
  const int16_t number = failureNumber(kind, false, PATH_FILE_ACCESS_ERROR);
  raiseIfDirectoryRefuses(names, number, error);
  raiseFileError(names, number, cause);
}

// Access for reading and writing was denied. A file that may be written
// but not read is not opened for appending either.
[[noreturn]] void refuseDeniedFile(const FileNames& names) {
  const int fd = openOrEnd(names.host, O_WRONLY);
  if (fd >= 0) giveUp(names, fd, PATH_FILE_ACCESS_ERROR, "it can be written but not read");
  const int error = errno;
  const HostFailure kind = hostFailureOf(error);
  if (kind == HostFailure::NOT_FOUND) raiseFileError(names, FILE_NOT_FOUND, causeOf(error));
  raiseEntryError(names, failureNumber(kind, false, PATH_FILE_ACCESS_ERROR), error);
}

// The handle of the file open for reading and writing. The ordinary run
// goes: open (fails), create, close, open.
int openForReadWrite(const FileNames& names) {
  const Text& hostPath = names.host;
  int fd = openOrEnd(hostPath, O_RDWR);
  if (fd >= 0) return fd;
  HostFailure kind = hostFailureOf(errno);
  if (kind == HostFailure::NOT_FOUND) {
    if (!hostParentIsDirectory(hostPath))
      raiseFileError(names, PATH_NOT_FOUND, missingDirectory(names));
    createEmpty(names);
    fd = openOrEnd(hostPath, O_RDWR);
    if (fd >= 0) return fd;
    kind = hostFailureOf(errno);
    // It vanished between the creation and the open.
    if (kind == HostFailure::NOT_FOUND)
      raiseFileError(names, FILE_NOT_FOUND, "it vanished once created");
  }
  const int error = errno;
  if (kind == HostFailure::ACCESS_DENIED) refuseDeniedFile(names);
  raiseEntryError(names, failureNumber(kind, false, PATH_FILE_ACCESS_ERROR), error);
}

// Where appending starts: at the first END_OF_TEXT_MARK among the last
// APPEND_SCAN_WINDOW bytes, else at the end. Nothing is cut off.
off_t appendPosition(const FileNames& names, int fd, off_t length) {
  const off_t windowStart = std::max<off_t>(0, length - APPEND_SCAN_WINDOW);
  char window[APPEND_SCAN_WINDOW];
  size_t got = 0;
  const auto wanted = static_cast<size_t>(length - windowStart);
  while (got < wanted) {
    const ssize_t n = pread(fd, window + got, wanted - got, windowStart + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      giveUp(names, fd, writeFailureNumber(hostFailureOf(errno), false),
             "it cannot be read (" + causeOf(errno) + ")");
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  const void* mark = std::memchr(window, END_OF_TEXT_MARK, got);
  return mark == nullptr ? length : windowStart + (static_cast<const char*>(mark) - window);
}

void placeForAppending(const FileNames& names, int fd, off_t length) {
  if (length == 0) return;
  if (lseek(fd, appendPosition(names, fd, length), SEEK_SET) < 0)
    giveUp(names, fd, BAD_RECORD_NUMBER,
           "its writing position cannot be set (" + causeOf(errno) + ")");
}

// The record of a file just opened: a character device is switched to raw
// transfer, a disk file is placed at its end of text.
OpenFile prepareRecord(const FileNames& names, int fd, int16_t fileNumber) {
  struct stat status;
  if (fstat(fd, &status) != 0)
    giveUp(names, fd, failureNumber(hostFailureOf(errno), false, PATH_FILE_ACCESS_ERROR),
           causeOf(errno));
  OpenFile record;
  record.fileNumber = fileNumber;
  record.handle = fd;
  record.device = status.st_dev;
  record.inode = status.st_ino;
  // A FIFO is written as a character device is.
  record.isCharDevice = S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
  if (record.isCharDevice) {
    if (!hostSetRawTransfer(fd, record.deviceSetting))
      giveUp(names, fd, DEVICE_IO_ERROR,
             "the device refuses raw transfer (" + causeOf(errno) + ")");
    record.mode = FileMode::OUTPUT;
  } else {
    placeForAppending(names, fd, status.st_size);
    record.mode = FileMode::APPEND;
  }
  return record;
}

}  // namespace

void fileOpenAppend(TextView name, int16_t fileNumber) {
  const ResolvedName resolved = fileResolveName(name);
  const Text hostPath = hostPathOf(resolved.path);
  const FileNames names = resolvedFileNames(resolved.path, hostPath);
  if (resolved.isPattern)
    raiseFileError(names, BAD_FILE_NAME, "\"*\" and \"?\" name no single file");
  // Checked before the file system is asked, so that a bad number creates
  // nothing. A number in use would lose the bytes its file still holds.
  if (fileNumber < 1 || fileNumber > MAX_FILE_NUMBER || findOpenFile(fileNumber) != nullptr) {
    raiseFileError(names, BAD_FILE_NAME_OR_NUMBER,
                   "file number " + std::to_string(fileNumber) + " is not a free one");
  }
  const int fd = openForReadWrite(names);
  OpenFile record = prepareRecord(names, fd, fileNumber);
  std::memcpy(record.resolvedPath, resolved.path.data(), resolved.path.size());
  record.resolvedPathLength = static_cast<uint8_t>(resolved.path.size());
  enterOpenFile(record, hostPath);
}
