#include "files/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/breaks.h"
#include "runtime/wait.h"
#include "runtime/glyphs.h"

namespace {

// How often an open waits again for a FIFO's reader, which announces itself
// in no way that can be polled.
constexpr double FIFO_READER_RETRY_SECONDS = 0.02;

bool isDosSeparator(char c) { return c == '\\' || c == '/'; }

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// The DOS spelling of a host name; false when a character has no picture
// in the PC character set.
bool dosSpelling(TextView host, Text& dos) {
  while (!host.empty()) {
    const Utf8Character character = readUtf8(host);
    if (character.status != Utf8Character::COMPLETE) return false;
    if (character.length == 1) {
      dos += host[0];
    } else if (const auto byte = cp437HighByteOf(character.codePoint)) {
      dos += static_cast<char>(*byte);
    } else {
      return false;
    }
    host.remove_prefix(character.length);
  }
  return true;
}

// The name under which component lies in the host directory dir (which
// ends in "/"). Two entries that differ only in case are no match: the walk
// never guesses between two files.
bool entryExists(const Text& path) {
  struct stat status;
  return fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

Text entryName(const Text& dir, TextView component) {
  Text exact = hostSpelling(component);
  if (exact.empty() || entryExists(dir + exact)) return exact;
  // A directory of the working directory's path whose name has no DOS
  // spelling is in its DOS form as the host's own bytes.
  if (exact != component && entryExists(dir + Text(component))) return Text(component);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return exact;
  Text match;
  int matches = 0;
  while (const dirent* entry = readdir(listing)) {
    if (equalsIgnoringCase(entry->d_name, exact)) {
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
    // The last component is a symbolic link, which is never opened through.
    {ELOOP, HostFailure::ACCESS_DENIED},
};

// The walk from "/", component by component.
Text walkHostPath(TextView resolvedPath) {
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

// The flags of every open: no terminal becomes ours, no link is followed,
// and nothing blocks (a device's open that waits for a line, a FIFO's for
// its reader, a write that waits for room: each is waited for with poll).
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

bool isFifo(const Text& hostPath) {
  struct stat status;
  return lstat(hostPath.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

int refuseReadOnly(int fd) {
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && hostIsReadOnly(status)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// For writing only, once a reader has it open: a byte is never taken by a
// pipe that nobody reads.
int openFifo(const Text& hostPath) {
  for (;;) {
    const int fd = open(hostPath.c_str(), O_WRONLY | OPEN_FLAGS);
    if (fd >= 0 || errno != ENXIO) return refuseReadOnly(fd);
    const WaitOutcome paused = pauseUntil(Deadline::after(FIFO_READER_RETRY_SECONDS));
    if (paused == WaitOutcome::SIGNALLED) {
      errno = EINTR;
      return -1;
    }
    // The pause itself failed (errno says why): the open fails with it,
    // rather than trying again at once without end.
    if (paused == WaitOutcome::FAILED) return -1;
  }
}

// Why the working directory (cwd, or null when getcwd failed) cannot be
// named as a DOS path; empty when it can.
std::string currentDirectoryProblem(const char* cwd) {
  const std::string cannot = "the working directory cannot be named as a DOS path";
  if (cwd == nullptr) return cannot + " (" + strerror(errno) + ")";
  if (cwd[0] != '/') return cannot + ": " + cwd + " is not below the root";
  if (std::strchr(cwd, '\\') != nullptr)
    return "the working directory " + std::string(cwd) +
           " cannot be named as a DOS path: a \"\\\" in its name would separate names";
  return "";
}

}  // namespace

Text hostSpelling(TextView dosName) {
  Text host;
  for (char c : dosName) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      host += c;
    } else {
      const Glyph& glyph = cp437Glyph(byte);
      host.append(glyph.bytes, glyph.length);
    }
  }
  return host;
}

bool hostCurrentDirectory(char drive, Text& dosForm, std::string& why) {
  char cwd[PATH_MAX];
  why = drive == HOST_DRIVE ? currentDirectoryProblem(getcwd(cwd, sizeof cwd))
                            : "there is no drive " + Text(1, drive);
  if (!why.empty()) return false;
  const TextView host(cwd + 1);
  dosForm.clear();
  if (!dosSpelling(host, dosForm)) dosForm = host;
  for (char& c : dosForm) {
    if (c == '/') c = '\\';
  }
  return true;
}

Text hostPathOf(TextView resolvedPath) {
  if (resolvedPath.size() < 3 || resolvedPath[0] != HOST_DRIVE || resolvedPath[1] != ':') return {};
  static Text lastResolved;
  static Text lastHost;
  if (resolvedPath != lastResolved) {
    lastHost = walkHostPath(resolvedPath);
    lastResolved = resolvedPath;
  }
  return lastHost;
}

bool hostParentIsDirectory(const Text& hostPath) {
  struct stat status;
  return hostParentStatus(hostPath, status);
}

bool hostParentStatus(const Text& hostPath, struct stat& status) {
  const size_t slash = hostPath.rfind('/');
  if (slash == Text::npos) return false;
  const Text parent = slash == 0 ? Text("/") : hostPath.substr(0, slash);
  return stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool hostIsReadOnly(const struct stat& status) { return (status.st_mode & 0222) == 0; }

int hostOpen(const Text& hostPath, int access) {
  if (isFifo(hostPath)) return openFifo(hostPath);
  const int fd = refuseReadOnly(open(hostPath.c_str(), access | OPEN_FLAGS));
  struct stat status;
  // A FIFO that took the name since: opened both ways, it would read its own bytes.
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
    close(fd);
    return openFifo(hostPath);
  }
  return fd;
}

int hostCreate(const Text& hostPath) {
  return open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | OPEN_FLAGS, 0666);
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
