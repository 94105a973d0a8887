#include "harness/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void becomeChild(const ChildStreams& streams, const char* cwd, char* const* argv,
                              char* const* envp) {
  setsid();
  // As a shell starts a program: the test's own ignoring of SIGPIPE is not
  // passed on.
  signal(SIGPIPE, SIG_DFL);
  if (streams.terminal >= 0) ioctl(streams.terminal, TIOCSCTTY, 0);
  const int wanted[3] = {streams.in, streams.out, streams.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (wanted[fd] == CLOSED_STREAM) {
      close(fd);
    } else {
      dup2(wanted[fd], fd);
    }
  }
  if (cwd[0] != '\0' && chdir(cwd) != 0) _exit(127);
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

pid_t startChild(const ChildProgram& program, const ChildStreams& streams) {
  // A child that ends before taking all its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argvTexts{program.path};
  argvTexts.insert(argvTexts.end(), program.args.begin(), program.args.end());
  std::vector<std::string> envTexts = program.env;
  const std::vector<char*> argv = pointersTo(argvTexts);
  const std::vector<char*> envp = pointersTo(envTexts);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) becomeChild(streams, program.cwd.c_str(), argv.data(), envp.data());
  return pid;
}

int exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

bool readAvailable(int fd, std::string& into) {
  char bytes[4096];
  for (;;) {
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got > 0) {
      into.append(bytes, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

Pipe makePipe(bool parentReads) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int parentEnd = parentReads ? ends[0] : ends[1];
  fcntl(parentEnd, F_SETFL, fcntl(parentEnd, F_GETFL) | O_NONBLOCK);
  return {ends[0], ends[1]};
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
