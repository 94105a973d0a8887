// The words of a file failure, raised with its number for the report's
// hint: the name as resolved and on the host, the component or character
// at fault, the cause in words, and what to try. Each operation holds the
// names it works on and hands them to the raise: the words go up with the
// raised error, and nothing here keeps them.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

// The names of an operation: the typed name first, the resolved and host
// names once known.
struct FileNames {
  std::string typed;
  std::string resolved;  // as DOS shows it: every separator a "\"
  std::string host;
};
FileNames typedFileName(TextView typed);
FileNames resolvedFileNames(TextView resolved, const Text& hostPath);

// Raises error number with the words "NAMES: cause; what to try": the one
// place where the file operations raise.
[[noreturn]] void raiseFileError(const FileNames& names, int16_t number, const std::string& cause);
// The one place where the files meet a signal: a host call whose wait a
// signal cut short (the open's wait for a FIFO's reader, a write's wait for
// room) ends the run here, the file left for the ending's close. Returns
// only in the ending's last step, where such a wait simply gives up.
void fileWaitSignalled();
// The same with a mend of its own in place of the number's.
[[noreturn]] void raiseFileError(const FileNames& names, int16_t number, const std::string& cause,
                                 const std::string& mend);
// When the file could not be created (errnoValue) because its directory
// may not be written by this user, raises number with words that name
// the directory; otherwise returns.
void raiseIfDirectoryRefuses(const FileNames& names, int16_t number, int errnoValue);
// The host's words for an errno value: "No space left on device".
std::string causeOf(int errnoValue);
// Why the entry at hostPath cannot be opened or replaced, as far as its
// kind and mode tell ("it is read-only (mode 0444: ...)"), else
// causeOf(errnoValue).
std::string entryCause(const Text& hostPath, int errnoValue);
// Raises number with entryCause's words, and the mend that the entry's
// kind asks for (a directory wants a file name) or else the number's.
[[noreturn]] void raiseEntryError(const FileNames& names, int16_t number, int errnoValue);
// The first directory of the names that is missing on the host or is not
// a directory, in words.
std::string missingDirectory(const FileNames& names);
// "'x'" for a printable character, "byte 7" for any other.
std::string characterWords(char c);
