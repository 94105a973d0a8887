// fileDelete: removes the one ordinary file of a name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_errors.h"
#include "files/files.h"
#include "files/host_files.h"
#include "runtime/raise.h"

void fileDelete(TextView name) {
  const ResolvedName resolved = fileResolveName(name);
  // "*" and "?" name no file.
  if (resolved.isPattern) raiseError(FILE_NOT_FOUND);
  const Text hostPath = hostPathOf(resolved.path);
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) {
    raiseError(failureNumber(hostFailureOf(errno), false, FILE_NOT_FOUND));
  }
  // Directories, devices and the like are not files to delete.
  if (!S_ISREG(status.st_mode)) raiseError(FILE_NOT_FOUND);
  if (hostIsReadOnly(status)) raiseError(PATH_FILE_ACCESS_ERROR);
  if (unlink(hostPath.c_str()) != 0) {
    const HostFailure kind = hostFailureOf(errno);
    if (kind == HostFailure::ACCESS_DENIED) raiseError(PATH_FILE_ACCESS_ERROR);
    raiseError(failureNumber(kind, false, FILE_NOT_FOUND));
  }
}
