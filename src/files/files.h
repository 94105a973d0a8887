// Output files on DOS names. Every failure raises its error number through
// raiseError; nothing is returned as a failure.
#pragma once

#include <cstdint>

#include "runtime/text.h"

constexpr int16_t OUTPUT_FILE_NUMBER = 1;

// A disk file's buffer, and the size of every block written before the close.
constexpr uint16_t FILE_BUFFER_SIZE = 512;
// Bytes at the end of an existing file searched for END_OF_TEXT_MARK when it
// is opened for appending.
constexpr uint16_t APPEND_SCAN_WINDOW = 128;
// Ctrl-Z: end of an existing text; never written to a character device.
constexpr char END_OF_TEXT_MARK = 26;
// Most characters of a resolved path, drive and directories included.
constexpr size_t MAX_PATH_CHARS = 129;
constexpr TextView FORBIDDEN_NAME_CHARS = "\"+,:;<=>[]|";

struct ResolvedName {
  Text path;               // upper case, from the drive letter on: "C:\DIR\NAME.EXT"
  bool isPattern = false;  // "*" or "?" in the last component
};

// Raises 64 or 68.
ResolvedName fileResolveName(TextView name);
// Deletes the ordinary file of that name. Raises 53 when there is none.
void fileDelete(TextView name);

// The ordinary file that the last fileDelete removed, if any: its host path
// and its size then, so that a report can say what a failed copy replaced;
// and, when the run itself had it open for writing (its own trace, or a
// standard stream redirected to it), the lowest such descriptor, else -1.
struct DeletedFile {
  bool deleted = false;
  Text hostPath;
  uint64_t bytes = 0;
  int ownDescriptor = -1;
};
DeletedFile fileLastDeleted();
// Opens for appending under fileNumber, creating the file when missing.
// Raises 52, before anything is asked of the file system, for a number
// outside 1 to 255 or one that is in use.
void fileOpenAppend(TextView name, int16_t fileNumber);
// Hands the bytes over unchanged; disk files reach the host in whole 512-byte
// blocks, all those that one text completes in one write.
// A character device or FIFO without room is waited for; a signal then ends
// the run, and the bytes it had not taken are still written at the close.
void fileWriteText(int16_t fileNumber, TextView text);
// Writes what waits in the buffer and closes. A number not open is skipped.
void fileClose(int16_t fileNumber);
// Closes every open file as fileClose does, then raises the first failure,
// if any. In the ending after a signal, a device or FIFO that takes nothing
// more is not waited for: what it does not take is dropped.
void fileCloseAll();

// What the last file opened under a number holds of this run, open or
// closed: its host path and the bytes the host took since it was opened.
struct FileOutcome {
  bool opened = false;  // a file was opened under the number
  Text resolvedPath;
  Text hostPath;
  uint64_t bytesKept = 0;
  uint64_t device = 0;  // the file written, as the open found it
  uint64_t inode = 0;
  uint64_t directoryDevice = 0;  // the directory that held it then
  uint64_t directoryInode = 0;
};
FileOutcome fileOutcome(int16_t fileNumber);

// Whether the host path of the last file opened under a number still names
// the file that was written there (the same device and inode, looked at
// now without following a link), or what became of it meanwhile: a path
// that names nothing now, in the directory that held the file, names a file
// removed; one whose directory is gone or is another names a directory
// removed or replaced.
enum class FilePlace { KEPT, REMOVED, DIRECTORY_REMOVED, REPLACED_BY_LINK, REPLACED };
FilePlace filePlace(int16_t fileNumber);
