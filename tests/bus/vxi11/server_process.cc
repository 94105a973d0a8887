#include "bus/vxi11/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int START_BOUND_MS = 10000;
constexpr int STOP_BOUND_MS = 5000;

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Forks and execs the arguments with standard output on a pipe; the pid,
// the pipe's read end in output, and a pidfd to wait on.
pid_t spawn(const std::vector<std::string>& arguments, int& output, int& pidFd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test that crashes must not leave its server running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  output = pipeFds[0];
  pidFd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  return pid;
}

// Reads from fd until a line feed or its end, within the deadline.
bool readUntil(int fd, std::string& text, Clock::time_point deadline, bool wholeOutput) {
  char chunk[256];
  for (;;) {
    pollfd entry = {fd, POLLIN, 0};
    if (::poll(&entry, 1, millisLeft(deadline)) <= 0) return false;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return wholeOutput;
    text.append(chunk, static_cast<size_t>(n));
    if (!wholeOutput && text.find('\n') != std::string::npos) return true;
  }
}

// Waits for the child to end; its wait status, or -1 after SIGKILL.
int reap(pid_t pid, int pidFd, int boundMs) {
  pollfd entry = {pidFd, POLLIN, 0};
  const bool ended = pidFd >= 0 && ::poll(&entry, 1, boundMs) > 0;
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pidFd >= 0) ::close(pidFd);
  return ended ? status : -1;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {QVX_VXI11_SERVER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  int output = -1;
  pid_ = spawn(command, output, pidFd_);
  if (pid_ < 0) {
    problem_ = "cannot start " + command[0];
    return;
  }
  std::string line;
  const bool reported =
      readUntil(output, line, Clock::now() + std::chrono::milliseconds(START_BOUND_MS), false);
  ::close(output);
  unsigned port = 0;
  if (reported && std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port < 65536)
    port_ = static_cast<uint16_t>(port);
  else
    problem_ = "the server reported no port: \"" + line + "\"";
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::stop() {
  if (pid_ < 0) return false;
  ::kill(pid_, SIGTERM);
  const int status = reap(pid_, pidFd_, STOP_BOUND_MS);
  pid_ = -1;
  pidFd_ = -1;
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int runProgram(const std::vector<std::string>& arguments, std::string& output,
               double boundSeconds) {
  int fd = -1;
  int pidFd = -1;
  const pid_t pid = spawn(arguments, fd, pidFd);
  if (pid < 0) return -1;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(boundSeconds * 1000));
  readUntil(fd, output, deadline, true);
  ::close(fd);
  const int status = reap(pid, pidFd, millisLeft(deadline));
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
