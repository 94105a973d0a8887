#include "runtime/option_answer.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// errno after the write that failed.
int writeAllOrErrno(TextView text) {
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

void reportFailure(TextView program, int error) {
  Text line(program);
  line.append(": cannot write to standard output: ").append(std::strerror(error)).append("\n");
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int answerOnStandardOutput(TextView program, TextView text) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const int error = writeAllOrErrno(text);
  if (error == 0) return 0;
  reportFailure(program, error);
  return 1;
}
