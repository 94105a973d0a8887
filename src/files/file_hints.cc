#include "files/file_hints.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/host_files.h"
#include "runtime/reports.h"
#include "runtime/breaks.h"
#include "runtime/raise.h"

namespace {

// Where "C:\\" ends.
constexpr size_t ROOT_SEPARATOR = 2;

std::string_view mendOf(int16_t number) { return reportMend(ReportKind::BASIC, number); }

std::string namesWords(const FileNames& names) {
  if (names.resolved.empty()) return "the name \"" + names.typed + "\"";
  if (names.host.empty()) return names.resolved;
  return names.resolved + " (host file " + names.host + ")";
}

// The directory that holds the file named: "C:\\RO (/tmp/ro)".
std::string parentWords(const FileNames& names) {
  const size_t dos = names.resolved.rfind('\\');
  const size_t host = names.host.rfind('/');
  return names.resolved.substr(0, std::max<size_t>(dos, ROOT_SEPARATOR + 1)) + " (" +
         names.host.substr(0, std::max<size_t>(host, 1)) + ")";
}

// The errno values of a creation that its directory may have refused.
constexpr int DIRECTORY_REFUSALS[] = {EACCES, EPERM, EROFS};

bool directoryRefuses(const FileNames& names, int errnoValue) {
  if (std::find(std::begin(DIRECTORY_REFUSALS), std::end(DIRECTORY_REFUSALS), errnoValue) ==
      std::end(DIRECTORY_REFUSALS))
    return false;
  const Text directory = names.host.substr(0, std::max<size_t>(names.host.rfind('/'), 1));
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

struct KindWords {
  unsigned type;
  const char* words;
  const char* mend;  // null: the error number's own
};

constexpr KindWords ENTRY_KINDS[] = {
    {S_IFDIR, "it is a directory", "give a file name"},
    {S_IFLNK, "it is a symbolic link, which is never written through", nullptr},
    {S_IFSOCK, "it is a socket, not a file", nullptr},
};

const KindWords* kindOf(mode_t mode) {
  for (const KindWords& kind : ENTRY_KINDS)
    if ((mode & S_IFMT) == kind.type) return &kind;
  return nullptr;
}

const KindWords* entryKind(const Text& hostPath) {
  struct stat status;
  return lstat(hostPath.c_str(), &status) == 0 ? kindOf(status.st_mode) : nullptr;
}

}  // namespace

FileNames typedFileName(TextView typed) { return {hostSpelling(typed), "", ""}; }

// The path as DOS shows it: every separator typed as "/" is a "\".
FileNames resolvedFileNames(TextView resolved, const Text& hostPath) {
  FileNames names{"", hostSpelling(resolved), hostPath};
  std::replace(names.resolved.begin(), names.resolved.end(), '/', '\\');
  return names;
}

void raiseFileError(const FileNames& names, int16_t number, const std::string& cause) {
  raiseFileError(names, number, cause, std::string(mendOf(number)));
}

void raiseFileError(const FileNames& names, int16_t number, const std::string& cause,
                    const std::string& mend) {
  raiseError(number, namesWords(names) + ": " + cause + "; " + mend);
}

void fileWaitSignalled() { endIfSignalled(); }

std::string causeOf(int errnoValue) { return std::strerror(errnoValue); }

void raiseEntryError(const FileNames& names, int16_t number, int errnoValue) {
  const KindWords* kind = entryKind(names.host);
  const std::string cause = entryCause(names.host, errnoValue);
  if (kind == nullptr || kind->mend == nullptr) raiseFileError(names, number, cause);
  raiseFileError(names, number, cause, kind->mend);
}

std::string entryCause(const Text& hostPath, int errnoValue) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return causeOf(errnoValue);
  if (const KindWords* kind = kindOf(status.st_mode)) return kind->words;
  if ((status.st_mode & 0222) == 0) {
    char mode[96];
    std::snprintf(mode, sizeof mode, "it is read-only (mode %04o: no write permission for anyone)",
                  status.st_mode & 07777);
    return mode;
  }
  return causeOf(errnoValue);
}

void raiseIfDirectoryRefuses(const FileNames& names, int16_t number, int errnoValue) {
  if (!directoryRefuses(names, errnoValue)) return;
  raiseFileError(names, number,
                 "the directory " + parentWords(names) + " does not let a file be created in it (" +
                     causeOf(errnoValue) + ")",
                 "make the directory writable or choose another one");
}

std::string missingDirectory(const FileNames& names) {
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
