// fileDelete: removes the one ordinary file of a name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/files.h"
#include "files/host_files.h"
#include "runtime/raise.h"

namespace {

// Raises unless the name's entry is one to delete. A symbolic link is an
// entry of its own, whatever it points to (if anything).
void judgeEntry(const Text& hostPath) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) {
    raiseError(failureNumber(hostFailureOf(errno), false, FILE_NOT_FOUND));
  }
  if (S_ISLNK(status.st_mode)) return;
  // Directories, devices and the like are not files to delete.
  if (!S_ISREG(status.st_mode)) raiseError(FILE_NOT_FOUND);
  if (hostIsReadOnly(status)) raiseError(PATH_FILE_ACCESS_ERROR);
}

}  // namespace

// A symbolic link is removed itself, never what it points to.
void fileDelete(TextView name) {
  const ResolvedName resolved = fileResolveName(name);
  // "*" and "?" name no file.
  if (resolved.isPattern) raiseError(FILE_NOT_FOUND);
  const Text hostPath = hostPathOf(resolved.path);
  judgeEntry(hostPath);
  if (unlink(hostPath.c_str()) != 0) {
    const HostFailure kind = hostFailureOf(errno);
    if (kind == HostFailure::ACCESS_DENIED) raiseError(PATH_FILE_ACCESS_ERROR);
    raiseError(failureNumber(kind, false, FILE_NOT_FOUND));
  }
}
