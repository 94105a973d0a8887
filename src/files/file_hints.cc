#include "files/file_hints.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/host_files.h"
#include "runtime/hints.h"
#include "runtime/raise.h"

namespace {

struct NumberMend {
  int16_t number;
  const char* mend;
};

constexpr NumberMend MENDS[] = {
    {24, "check the device"},
    {25, "check the disk or device, or write to another one"},
    {52, "run again"},
    {53, "check the name"},
    {57, "check the device"},
    {61, "free some room or write to another disk"},
    {63, "choose another file"},
    {64, "type a DOS name: at most 8 characters, a dot and 3 more per component, none of "
         "\"+,:;<=>[]| or control characters"},
    {67, "choose another directory"},
    {68, "use drive C:, the only one, from a working directory that has a DOS name"},
    {70, "choose a writable directory, or end what holds the file"},
    {71, "insert the medium"},
    {72, "check the disk"},
    {75, "make it writable or choose another name"},
    {76, "create the directory or correct the name"},
};

// Where "C:\\" ends.
constexpr size_t ROOT_SEPARATOR = 2;

struct Names {
  std::string typed;
  std::string resolved;
  std::string host;
} names;

const char* mendOf(int16_t number) {
  for (const NumberMend& entry : MENDS)
    if (entry.number == number) return entry.mend;
  return "choose another name";
}

std::string namesWords() {
  if (names.resolved.empty()) return "the name \"" + names.typed + "\"";
  if (names.host.empty()) return names.resolved;
  return names.resolved + " (host file " + names.host + ")";
}

// The directory that holds the file named: "C:\\RO (/tmp/ro)".
std::string parentWords() {
  const size_t dos = names.resolved.rfind('\\');
  const size_t host = names.host.rfind('/');
  return names.resolved.substr(0, std::max<size_t>(dos, ROOT_SEPARATOR + 1)) + " (" +
         names.host.substr(0, std::max<size_t>(host, 1)) + ")";
}

// The errno values of a creation that its directory may have refused.
constexpr int DIRECTORY_REFUSALS[] = {EACCES, EPERM, EROFS};

bool directoryRefuses(int errnoValue) {
  if (std::find(std::begin(DIRECTORY_REFUSALS), std::end(DIRECTORY_REFUSALS), errnoValue) ==
      std::end(DIRECTORY_REFUSALS))
    return false;
  const Text directory = names.host.substr(0, std::max<size_t>(names.host.rfind('/'), 1));
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

struct KindWords {
  unsigned type;
  const char* words;
};

constexpr KindWords ENTRY_KINDS[] = {
    {S_IFDIR, "it is a directory"},
    {S_IFLNK, "it is a symbolic link, which is never written through"},
    {S_IFSOCK, "it is a socket, not a file"},
};

}  // namespace

void hintTypedName(TextView typed) { names = {hostSpelling(typed), "", ""}; }

// The path as DOS shows it: every separator typed as "/" is a "\".
void hintNames(TextView resolved, const Text& hostPath) {
  names.resolved = hostSpelling(resolved);
  std::replace(names.resolved.begin(), names.resolved.end(), '/', '\\');
  names.host = hostPath;
}

void raiseFileError(int16_t number, const std::string& cause) {
  raiseFileError(number, cause, mendOf(number));
}

void raiseFileError(int16_t number, const std::string& cause, const char* mend) {
  setReportHint(namesWords() + ": " + cause + "; " + mend);
  raiseError(number);
}

std::string causeOf(int errnoValue) { return std::strerror(errnoValue); }

std::string entryCause(const Text& hostPath, int errnoValue) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return causeOf(errnoValue);
  for (const KindWords& kind : ENTRY_KINDS)
    if ((status.st_mode & S_IFMT) == kind.type) return kind.words;
  if ((status.st_mode & 0222) == 0) {
    char mode[96];
    std::snprintf(mode, sizeof mode, "it is read-only (mode %04o: no write permission for anyone)",
                  status.st_mode & 07777);
    return mode;
  }
  return causeOf(errnoValue);
}

void raiseIfDirectoryRefuses(int16_t number, int errnoValue) {
  if (!directoryRefuses(errnoValue)) return;
  raiseFileError(number,
                 "the directory " + parentWords() + " does not let a file be created in it (" +
                     causeOf(errnoValue) + ")",
                 "make the directory writable or choose another one");
}

std::string missingDirectory() {
  const std::string& resolved = names.resolved;
  const std::string& hostPath = names.host;
  if (hostPath.empty()) return "there is no drive " + characterWords(resolved[0]);
  size_t dos = resolved.find('\\');
  for (size_t host = hostPath.find('/', 1); host != Text::npos; host = hostPath.find('/', host + 1)) {
    dos = resolved.find_first_of("\\/", dos + 1);
    const Text directory = hostPath.substr(0, host);
    struct stat status;
    const bool exists = stat(directory.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) continue;
    const std::string shown = resolved.substr(0, dos) + " (" + directory + ")";
    return exists ? shown + " is not a directory" : "the directory " + shown + " does not exist";
  }
  return "a directory of the path is missing";
}

std::string characterWords(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > ' ' && byte < 0x7F) return std::string("'") + c + "'";
  return "byte " + std::to_string(byte);
}
