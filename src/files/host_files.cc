#include "files/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isDosSeparator(char c) { return c == '\\' || c == '/'; }

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// The name under which component lies in the host directory dir (which
// ends in "/"). Two entries that differ only in case are no match: the walk
// never guesses between two files.
Text entryName(const Text& dir, TextView component) {
  Text exact(component);
  struct stat status;
  if (exact.empty() || fstatat(AT_FDCWD, (dir + exact).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return exact;
  }
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return exact;
  Text match;
  int matches = 0;
  while (const dirent* entry = readdir(listing)) {
    if (equalsIgnoringCase(entry->d_name, component)) {
      match = entry->d_name;
      ++matches;
    }
  }
  closedir(listing);
  return matches == 1 ? match : exact;
}

struct ErrnoKind {
  int errnoValue;
  HostFailure kind;
};

constexpr ErrnoKind ERRNO_KINDS[] = {
    {ENOENT, HostFailure::NOT_FOUND},
    {ENOTDIR, HostFailure::NOT_FOUND},
    {ENAMETOOLONG, HostFailure::NOT_FOUND},
    {EACCES, HostFailure::ACCESS_DENIED},
    {EPERM, HostFailure::ACCESS_DENIED},
    {ETXTBSY, HostFailure::SHARING_CONFLICT},
    {EBUSY, HostFailure::SHARING_CONFLICT},
    {ENOSPC, HostFailure::DISK_FULL},
    {EDQUOT, HostFailure::DISK_FULL},
    {EFBIG, HostFailure::DISK_FULL},
    {EROFS, HostFailure::WRITE_PROTECTED},
    {ENOMEDIUM, HostFailure::NOT_READY},
    {ENXIO, HostFailure::NO_SUCH_UNIT},
    {EMEDIUMTYPE, HostFailure::UNRECOGNISED_MEDIUM},
    {EIO, HostFailure::WRITE_FAULT},
};

}  // namespace

bool hostCurrentDirectory(char drive, Text& dosForm) {
  char cwd[PATH_MAX];
  if (drive != HOST_DRIVE || getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return false;
  dosForm.clear();
  for (const char* c = cwd + 1; *c != '\0'; ++c) {
    if (*c == '\\') return false;
    dosForm += *c == '/' ? '\\' : *c;
  }
  return true;
}

Text hostPathOf(TextView resolvedPath) {
  if (resolvedPath.size() < 3 || resolvedPath[0] != HOST_DRIVE || resolvedPath[1] != ':') return {};
  Text host;
  for (size_t at = 3;;) {
    size_t end = at;
    while (end < resolvedPath.size() && !isDosSeparator(resolvedPath[end])) ++end;
    host += '/';
    host += entryName(host, resolvedPath.substr(at, end - at));
    if (end == resolvedPath.size()) return host;
    at = end + 1;
  }
}

bool hostParentIsDirectory(const Text& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == Text::npos) return false;
  const Text parent = slash == 0 ? Text("/") : hostPath.substr(0, slash);
  struct stat status;
  return stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool hostIsReadOnly(const struct stat& status) { return (status.st_mode & 0222) == 0; }

int hostOpen(const Text& hostPath, int access) {
  // O_NOCTTY: a terminal named as the output file must not become ours.
  const int fd = open(hostPath.c_str(), access | O_CLOEXEC | O_NOCTTY);
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && hostIsReadOnly(status)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int hostCreate(const Text& hostPath) {
  return open(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

HostFailure hostFailureOf(int errnoValue) {
  for (const ErrnoKind& entry : ERRNO_KINDS) {
    if (entry.errnoValue == errnoValue) return entry.kind;
  }
  return HostFailure::OTHER;
}

bool hostSetRawTransfer(int fd, DeviceSetting& saved) {
  termios settings;
  // Not a terminal (a printer answers EINVAL, not ENOTTY): it translates
  // nothing, so it is raw already.
  if (tcgetattr(fd, &settings) != 0) return true;
  const tcflag_t outputFlags = settings.c_oflag;
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  saved.changed = true;
  saved.outputFlags = outputFlags;
  return true;
}

void hostRestoreDevice(int fd, const DeviceSetting& saved) {
  termios settings;
  if (!saved.changed || tcgetattr(fd, &settings) != 0) return;
  settings.c_oflag = static_cast<tcflag_t>(saved.outputFlags);
  tcsetattr(fd, TCSANOW, &settings);
}
