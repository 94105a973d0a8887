#include "runtime/standard_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void putOnStandardError(int fd) {
  while (dup2(fd, STDERR_FILENO) < 0 && errno == EINTR) {
  }
}

}  // namespace

StandardErrorSilenced::StandardErrorSilenced() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved_ >= 0) putOnStandardError(null);
  close(null);
}

StandardErrorSilenced::~StandardErrorSilenced() {
  if (saved_ < 0) return;
  putOnStandardError(saved_);
  close(saved_);
}

namespace {

// How a write to standard error is kept from blocking. TWIN: the
// descriptor itself never blocks (a twin opened non-blocking, or a regular
// file). SOCKET: each send says so itself. GUARDED: a pipe, FIFO or terminal
// that could not be opened anew (another user's, say): room is waited for
// before each write, and each write asks for no more than the room that
// readiness promises.
enum class Way { TWIN, SOCKET, GUARDED };

// The twin and the stream it was opened for: a stream that is put in
// another's place (dup2 onto standard error) gets a twin of its own.
struct Twin {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  Way way = Way::TWIN;
  size_t piece = 0;
};

Twin openNonBlockingTwin(int fd, const struct stat& status) {
  Twin twin{fd, status.st_dev, status.st_ino, Way::TWIN, 0};
  if (S_ISSOCK(status.st_mode)) {
    twin.way = Way::SOCKET;
    return twin;
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return twin;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int opened = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened >= 0) {
    twin.fd = opened;
    return twin;
  }
  // A pipe is ready for writing while one of its buffers is free, and a
  // free buffer takes PIPE_BUF bytes whole. A terminal is ready while it has
  // room for some byte: one byte at a time.
  twin.way = Way::GUARDED;
  twin.piece = S_ISFIFO(status.st_mode) ? PIPE_BUF : 1;
  return twin;
}

const Twin& standardErrorTwin() {
  static Twin twin;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) {
    if (twin.fd > STDERR_FILENO) close(twin.fd);
    twin = Twin{STDERR_FILENO, 0, 0, Way::GUARDED, 1};
    return twin;
  }
  if (twin.fd >= 0 && twin.device == status.st_dev && twin.inode == status.st_ino) return twin;
  if (twin.fd > STDERR_FILENO) close(twin.fd);
  twin = openNonBlockingTwin(STDERR_FILENO, status);
  return twin;
}

// A socket or a guarded stream: never a call that can wait for room.
class WithoutBlocking final : public WriteSteps {
 public:
  WithoutBlocking(const Twin& twin, TextView bytes) : twin_(twin), bytes_(bytes) {}
  bool done() const override { return bytes_.empty(); }
  ssize_t writeOnce() override {
    if (twin_.way == Way::SOCKET)
      return send(twin_.fd, bytes_.data(), bytes_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(twin_.fd, bytes_.data(), std::min(bytes_.size(), twin_.piece));
  }
  void took(size_t count) override { bytes_.remove_prefix(count); }
  bool waitsBeforeEachWrite() const override { return twin_.way == Way::GUARDED; }

 private:
  const Twin& twin_;
  TextView bytes_;
};

}  // namespace

WriteOutcome writeStandardError(TextView bytes, Deadline roomDeadline, bool* waited) {
  const Twin& twin = standardErrorTwin();
  if (twin.way == Way::TWIN) return writeAll(twin.fd, bytes, roomDeadline, waited);
  WithoutBlocking steps(twin, bytes);
  return writeWithRoom(twin.fd, steps, roomDeadline, waited);
}
