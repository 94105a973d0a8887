// The words of a file failure, left for its report (runtime/hints.h) just
// before the error is raised: the name as resolved and on the host, the
// component or character at fault, the cause in words, and what to try.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

// The names of the operation under way: the typed name first, the resolved
// and host names once known. A later operation starts afresh.
void hintTypedName(TextView typed);
void hintNames(TextView resolved, const Text& hostPath);

// Leaves "NAMES: cause; what to try" for error number, then raises it.
[[noreturn]] void raiseFileError(int16_t number, const std::string& cause);
// The same with a mend of its own in place of the number's.
[[noreturn]] void raiseFileError(int16_t number, const std::string& cause, const char* mend);
// When the file could not be created (errnoValue) because its directory
// may not be written by this user, leaves words that name the directory
// and raises number; otherwise returns.
void raiseIfDirectoryRefuses(int16_t number, int errnoValue);
// The host's words for an errno value: "No space left on device".
std::string causeOf(int errnoValue);
// Why the entry at hostPath cannot be opened or replaced, as far as its
// kind and mode tell ("it is read-only (mode 0444: ...)"), else
// causeOf(errnoValue).
std::string entryCause(const Text& hostPath, int errnoValue);
// The first directory of the names given to hintNames that is missing on
// the host or is not a directory, in words.
std::string missingDirectory();
// "'x'" for a printable character, "byte 7" for any other.
std::string characterWords(char c);
