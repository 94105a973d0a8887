// fileDelete: removes the one ordinary file of a name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/file_errors.h"
#include "files/file_hints.h"
#include "files/files.h"
#include "files/host_files.h"

namespace {

DeletedFile lastDeleted;

// Raises unless the name's entry is one to delete. A symbolic link is an
// entry of its own, whatever it points to (if anything).
struct stat judgeEntry(const FileNames& names) {
  const Text& hostPath = names.host;
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) {
    raiseFileError(names, failureNumber(hostFailureOf(errno), false, FILE_NOT_FOUND),
                   causeOf(errno));
  }
  if (S_ISLNK(status.st_mode)) return status;
  // Directories, devices and the like are not files to delete.
  if (!S_ISREG(status.st_mode)) raiseFileError(names, FILE_NOT_FOUND, "it is not an ordinary file");
  if (hostIsReadOnly(status))
    raiseFileError(names, PATH_FILE_ACCESS_ERROR,
                   "it cannot be replaced: " + entryCause(hostPath, 0));
  return status;
}

// The lowest descriptor of this process open for writing on the entry's
// file, or -1 (none, or /proc not at hand).
int ownWriter(const struct stat& entry) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return -1;
  int lowest = -1;
  while (const dirent* item = readdir(descriptors)) {
    char* end = nullptr;
    const long fd = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || fd == dirfd(descriptors)) continue;
    struct stat open;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    if (fstat(static_cast<int>(fd), &open) != 0) continue;
    if (open.st_dev != entry.st_dev || open.st_ino != entry.st_ino) continue;
    if (lowest < 0 || fd < lowest) lowest = static_cast<int>(fd);
  }
  closedir(descriptors);
  return lowest;
}

}  // namespace

// A symbolic link is removed itself, never what it points to.
void fileDelete(TextView name) {
  const ResolvedName resolved = fileResolveName(name);
  // "*" and "?" name no file.
  const Text hostPath = hostPathOf(resolved.path);
  const FileNames names = resolvedFileNames(resolved.path, hostPath);
  if (resolved.isPattern)
    raiseFileError(names, FILE_NOT_FOUND, "\"*\" and \"?\" name no single file");
  lastDeleted = {};
  const struct stat status = judgeEntry(names);
  const int writer = S_ISREG(status.st_mode) ? ownWriter(status) : -1;
  if (unlink(hostPath.c_str()) != 0) {
    const int error = errno;
    const HostFailure kind = hostFailureOf(error);
    const std::string cause = "it cannot be deleted (" + causeOf(error) + ")";
    if (kind == HostFailure::ACCESS_DENIED) raiseFileError(names, PATH_FILE_ACCESS_ERROR, cause);
    raiseFileError(names, failureNumber(kind, false, FILE_NOT_FOUND), cause);
  }
  if (S_ISREG(status.st_mode))
    lastDeleted = {true, hostPath, static_cast<uint64_t>(status.st_size), writer};
}

DeletedFile fileLastDeleted() { return lastDeleted; }
