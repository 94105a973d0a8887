#include "files/open_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "files/file_errors.h"
#include "files/file_hints.h"
#include "runtime/breaks.h"
#include "runtime/outcome.h"
#include "runtime/write_all.h"

namespace {

OpenFile openFiles[MAX_FILE_NUMBER];
FileOutcome outcomes[MAX_FILE_NUMBER];

// A write or close that failed: its error number, and its cause in the
// words of the hint ("writing failed (No space left on device)"); the
// report adds what the file kept once it is closed.
Outcome storeFailure(int16_t number, int error) {
  return Outcome::failed(Ended::BROKEN, number, "writing failed (" + causeOf(error) + ")");
}

FileOutcome& outcomeOf(const OpenFile& file) { return outcomes[file.fileNumber - 1]; }

// Gives the device back, closes the handle and frees the record, whatever
// it held. Returns a failed close's outcome.
Outcome release(OpenFile& file) {
  const int handle = file.handle;
  const bool isCharDevice = file.isCharDevice;
  outcomeOf(file).bytesKept = file.bytesTaken;
  file.fileNumber = 0;
  file.handle = -1;
  file.bufferFill = 0;
  hostRestoreDevice(handle, file.deviceSetting);
  file.deviceSetting = {};
  // Linux frees the descriptor even when close is interrupted.
  if (close(handle) == 0 || errno == EINTR) return Outcome::done();
  const int error = errno;
  return storeFailure(writeFailureNumber(hostFailureOf(error), isCharDevice), error);
}

// Keeps the bytes after the first `taken` for a later write.
void keepUntaken(OpenFile& file, size_t taken) {
  file.bufferFill = static_cast<uint16_t>(file.bufferFill - taken);
  std::memmove(file.buffer, file.buffer + taken, file.bufferFill);
}

// Takes `written` bytes off the front of the buffer, then of blocks.
void take(OpenFile& file, TextView& blocks, size_t written) {
  file.bytesTaken += written;
  const size_t fromBuffer = std::min<size_t>(written, file.bufferFill);
  keepUntaken(file, fromBuffer);
  blocks.remove_prefix(written - fromBuffer);
}

// Before a signal may end the run: the untaken rest of the block being
// written moves into the buffer, where the ending's close finds it, just as
// if the blocks had gone out one write each. The bytes still to go, in
// order, stay the same, so the write goes on unchanged if the run does.
void keepBlockInHand(OpenFile& file, TextView& blocks) {
  if (file.bufferFill > 0 || blocks.empty()) return;
  const size_t rest = (blocks.size() - 1) % FILE_BUFFER_SIZE + 1;
  std::memcpy(file.buffer, blocks.data(), rest);
  file.bufferFill = static_cast<uint16_t>(rest);
  blocks.remove_prefix(rest);
}

// The bytes waiting in the buffer, then blocks, for the one write loop: a
// vectored write when both hold bytes, so that a chunk's whole blocks cost
// one system call.
class BufferThenBlocks final : public WriteSteps {
 public:
  BufferThenBlocks(OpenFile& file, TextView blocks) : file_(file), blocks_(blocks) {}
  bool done() const override { return file_.bufferFill == 0 && blocks_.empty(); }
  ssize_t writeOnce() override {
    const ssize_t written = writeVectored();
    // A write that takes nothing is a full disk.
    if (written == 0) errno = ENOSPC;
    return written == 0 ? -1 : written;
  }
  void took(size_t count) override { take(file_, blocks_, count); }
  void keepBlockInHand() { ::keepBlockInHand(file_, blocks_); }

 private:
  ssize_t writeVectored() const {
    if (blocks_.empty()) return write(file_.handle, file_.buffer, file_.bufferFill);
    iovec pieces[2] = {{const_cast<char*>(file_.buffer), file_.bufferFill},
                       {const_cast<char*>(blocks_.data()), blocks_.size()}};
    const int first = file_.bufferFill > 0 ? 0 : 1;
    return writev(file_.handle, pieces + first, 2 - first);
  }

  OpenFile& file_;
  TextView blocks_;
};

// A write that failed with error: the buffer is dropped, and the error
// number and cause given.
Outcome writeFailure(OpenFile& file, int error) {
  file.bufferFill = 0;
  return storeFailure(writeFailureNumber(hostFailureOf(error), file.isCharDevice), error);
}

// The bytes waiting in the buffer, then blocks (whole blocks of the
// caller's text, written where they lie). A device or FIFO that has no
// room is waited for; a signal then ends the run, and the ending's close
// writes only what is still untaken of the block in hand, so no byte is
// written twice. In the ending, what the device does not take within
// outputDeadline() is dropped. Returns the failure, if any; the buffer is
// empty.
Outcome writeBuffer(OpenFile& file, TextView blocks = {}) {
  BufferThenBlocks steps(file, blocks);
  const WriteOutcome outcome = writeWithRoom(file.handle, steps, outputDeadline());
  if (outcome == WriteOutcome::FAILED) return writeFailure(file, errno);
  if (outcome == WriteOutcome::SIGNALLED) {
    steps.keepBlockInHand();
    fileWaitSignalled();
  }
  file.bufferFill = 0;
  return Outcome::done();
}

[[noreturn]] void raiseStoreFailure(int16_t fileNumber, const Outcome& failure) {
  const FileOutcome kept = fileOutcome(fileNumber);
  raiseFileError(resolvedFileNames(kept.resolvedPath, ""), static_cast<int16_t>(failure.number),
                 failure.words);
}

// Disk full leaves the file closed: the bytes the file system took stay.
[[noreturn]] void raiseWriteFailure(OpenFile& file, const Outcome& failure) {
  const int16_t fileNumber = file.fileNumber;
  if (failure.number == DISK_FULL) release(file);
  raiseStoreFailure(fileNumber, failure);
}

// Fills the buffer; bytes beyond it mean that the buffer and every whole
// block after it but the last go out, and the last block's 1 to 512 bytes
// wait in the buffer for the next byte or the close.
void writeDiskFile(OpenFile& file, TextView text) {
  if (text.empty()) return;
  const size_t topUp = std::min<size_t>(text.size(), FILE_BUFFER_SIZE - file.bufferFill);
  std::memcpy(file.buffer + file.bufferFill, text.data(), topUp);
  file.bufferFill = static_cast<uint16_t>(file.bufferFill + topUp);
  text.remove_prefix(topUp);
  if (text.empty()) return;  // a full buffer waits for the next byte
  const size_t last = (text.size() - 1) % FILE_BUFFER_SIZE + 1;
  if (const Outcome failure = writeBuffer(file, text.substr(0, text.size() - last)); !failure.ok())
    raiseWriteFailure(file, failure);
  std::memcpy(file.buffer, text.data() + text.size() - last, last);
  file.bufferFill = static_cast<uint16_t>(last);
}

void writeCharDevice(OpenFile& file, TextView text) {
  for (char c : text) {
    if (c == END_OF_TEXT_MARK) continue;
    file.buffer[0] = c;
    file.bufferFill = 1;
    if (const Outcome failure = writeBuffer(file); !failure.ok()) raiseWriteFailure(file, failure);
  }
}

// Writes what waits, closes, frees the record. Returns the first failure.
Outcome closeOpenFile(OpenFile& file) {
  Outcome written = file.bufferFill > 0 ? writeBuffer(file) : Outcome::done();
  Outcome closed = release(file);
  return written.ok() ? closed : written;
}

}  // namespace

OpenFile* findOpenFile(int16_t fileNumber) {
  if (fileNumber < 1 || fileNumber > MAX_FILE_NUMBER) return nullptr;
  OpenFile& file = openFiles[fileNumber - 1];
  return file.fileNumber == fileNumber ? &file : nullptr;
}

void enterOpenFile(const OpenFile& record, const Text& hostPath) {
  openFiles[record.fileNumber - 1] = record;
  FileOutcome& outcome = outcomes[record.fileNumber - 1];
  outcome = {true, Text(record.resolvedPath, record.resolvedPathLength), hostPath, 0,
             record.device, record.inode};
  struct stat directory;
  if (hostParentStatus(hostPath, directory)) {
    outcome.directoryDevice = directory.st_dev;
    outcome.directoryInode = directory.st_ino;
  }
}

FileOutcome fileOutcome(int16_t fileNumber) {
  if (fileNumber < 1 || fileNumber > MAX_FILE_NUMBER) return {};
  FileOutcome outcome = outcomes[fileNumber - 1];
  if (const OpenFile* file = findOpenFile(fileNumber)) outcome.bytesKept = file->bytesTaken;
  return outcome;
}

FilePlace filePlace(int16_t fileNumber) {
  const FileOutcome written = fileOutcome(fileNumber);
  struct stat status;
  if (lstat(written.hostPath.c_str(), &status) != 0) {
    const bool sameDirectory = hostParentStatus(written.hostPath, status) &&
                               status.st_dev == written.directoryDevice &&
                               status.st_ino == written.directoryInode;
    return sameDirectory ? FilePlace::REMOVED : FilePlace::DIRECTORY_REMOVED;
  }
  if (status.st_dev == written.device && status.st_ino == written.inode) return FilePlace::KEPT;
  return S_ISLNK(status.st_mode) ? FilePlace::REPLACED_BY_LINK : FilePlace::REPLACED;
}

void fileWriteText(int16_t fileNumber, TextView text) {
  OpenFile* file = findOpenFile(fileNumber);
  if (file == nullptr) {
    raiseFileError(typedFileName(""), BAD_FILE_NAME_OR_NUMBER,
                   "no file is open under number " + std::to_string(fileNumber));
  }
  if (file->isCharDevice) {
    writeCharDevice(*file, text);
  } else {
    writeDiskFile(*file, text);
  }
}

void fileClose(int16_t fileNumber) {
  OpenFile* file = findOpenFile(fileNumber);
  if (file == nullptr) return;
  if (const Outcome failure = closeOpenFile(*file); !failure.ok())
    raiseStoreFailure(fileNumber, failure);
}

void fileCloseAll() {
  // Every file is closed before the first failure is raised, so one file
  // that cannot be written out does not keep the others open.
  Outcome firstFailure;
  int16_t failedFile = 0;
  for (OpenFile& file : openFiles) {
    if (file.fileNumber == 0) continue;
    const int16_t fileNumber = file.fileNumber;
    Outcome failure = closeOpenFile(file);
    if (!firstFailure.ok() || failure.ok()) continue;
    firstFailure = std::move(failure);
    failedFile = fileNumber;
  }
  if (!firstFailure.ok()) raiseStoreFailure(failedFile, firstFailure);
}
