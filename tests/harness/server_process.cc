#include "harness/server_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr double START_BOUND_SECONDS = 10;

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command) {
  int pipeFds[2];
  if (command.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that crashes must not leave its children running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  output_ = pipeFds[0];
  if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  stop();
  if (output_ >= 0) ::close(output_);
}

bool ChildProcess::readOutput(std::string& text, double boundSeconds, bool wholeOutput) {
  const Clock::time_point deadline = after(boundSeconds);
  char chunk[4096];
  for (;;) {
    pollfd entry = {output_, POLLIN, 0};
    if (output_ < 0 || ::poll(&entry, 1, millisLeft(deadline)) <= 0) return false;
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) return wholeOutput;
    text.append(chunk, static_cast<size_t>(n));
    if (!wholeOutput && text.find('\n') != std::string::npos) return true;
  }
}

int ChildProcess::wait(double boundSeconds) {
  if (pid_ <= 0) return -1;
  pollfd entry = {pidFd_, POLLIN, 0};
  const bool ended =
      pidFd_ >= 0 && ::poll(&entry, 1, millisLeft(after(boundSeconds))) > 0;
  if (!ended) ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  if (pidFd_ >= 0) ::close(pidFd_);
  pid_ = -1;
  pidFd_ = -1;
  return ended ? status : -1;
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::stop(double boundSeconds) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return wait(boundSeconds);
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& launcher)
    : child_([&] {
        std::vector<std::string> command = launcher;
        command.push_back(QVX_SIM_SERVER);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
      }()) {
  std::string lines;
  while (std::count(lines.begin(), lines.end(), '\n') < 2 &&
         child_.readOutput(lines, START_BOUND_SECONDS, false)) {
  }
  unsigned port = 0;
  unsigned hislipPort = 0;
  char end = 0;
  if (std::sscanf(lines.c_str(), "vxi11 %u\nhislip %u%c", &port, &hislipPort, &end) == 3 &&
      end == '\n' && lines.size() == lines.find('\n', lines.find('\n') + 1) + 1 && port > 0 &&
      port < 65536 && hislipPort > 0 && hislipPort < 65536) {
    port_ = static_cast<uint16_t>(port);
    hislipPort_ = static_cast<uint16_t>(hislipPort);
  } else {
    problem_ = "the server reported no ports: \"" + lines + "\"";
  }
}

bool ServerProcess::stop() {
  const int status = child_.stop();
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int runToEnd(const std::vector<std::string>& command, std::string& output,
               double boundSeconds) {
  ChildProcess child(command);
  if (!child.started()) return -1;
  const bool ended = child.readOutput(output, boundSeconds, true);
  const int status = child.wait(ended ? boundSeconds : 0);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint16_t unusedLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(probe);
  return bound ? ntohs(address.sin_port) : 0;
}
