#include "runtime/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as the ones below it are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

namespace {

// The twin and the stream it was opened for: a stream that is put in
// another's place (dup2 onto standard error) gets a twin of its own.
struct Twin {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

int openNonBlockingTwin(int fd, const struct stat& status) {
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return fd;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int twin = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return twin >= 0 ? twin : fd;
}

}  // namespace

int nonBlockingStandardError() {
  static Twin twin;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return STDERR_FILENO;
  if (twin.fd >= 0 && twin.device == status.st_dev && twin.inode == status.st_ino) return twin.fd;
  if (twin.fd > STDERR_FILENO) close(twin.fd);
  twin = {openNonBlockingTwin(STDERR_FILENO, status), status.st_dev, status.st_ino};
  return twin.fd;
}
