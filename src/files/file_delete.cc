// fileDelete: removes the one ordinary file of a name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/files.h"
#include "files/host_files.h"
#include "runtime/raise.h"

namespace {

// What the name's entry is, as the delete judges it: a link by what it
// points to, a link whose target is missing as an ordinary file.
void judgeEntry(const Text& hostPath) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) {
    raiseError(failureNumber(hostFailureOf(errno), false, FILE_NOT_FOUND));
  }
  if (S_ISLNK(status.st_mode) && stat(hostPath.c_str(), &status) != 0) return;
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
