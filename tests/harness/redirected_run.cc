#include "harness/redirected_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

struct Streams {
  Pipe in = makePipe(false);
  Pipe out = makePipe(true);
  Pipe err = makePipe(true);
};

// Writes what the pipe takes now; closes it when everything is written.
void feed(int& fd, std::string_view& pending) {
  while (!pending.empty()) {
    const ssize_t written = write(fd, pending.data(), pending.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) return;
    if (written <= 0) break;
    pending.remove_prefix(static_cast<size_t>(written));
  }
  closeFd(fd);
}

// The exit code, or -1 after killing a program that outlived the deadline.
int waitForEnd(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (msUntil(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    poll(nullptr, 0, 2);
  }
  return exitCodeOf(status);
}

}  // namespace

RedirectedRun runRedirected(const ChildProgram& program, std::string_view stdinBytes,
                            std::chrono::milliseconds bound) {
  return runRedirected(program, stdinBytes, RunHazards{}, bound);
}

RedirectedRun runRedirected(const ChildProgram& program, std::string_view stdinBytes,
                            const RunHazards& hazards, std::chrono::milliseconds bound) {
  Streams streams;
  if (hazards.stdinClosed) closeFd(streams.in.write);
  if (hazards.stdoutClosed || hazards.stdoutReaderGone) closeFd(streams.out.read);
  const pid_t pid = startChild(program, {hazards.stdinClosed ? CLOSED_STREAM : streams.in.read,
                                         hazards.stdoutClosed ? CLOSED_STREAM : streams.out.write,
                                         streams.err.write, -1});
  closeFd(streams.in.read);
  closeFd(streams.out.write);
  closeFd(streams.err.write);
  RedirectedRun run;
  const Clock::time_point deadline = Clock::now() + bound;
  std::optional<Clock::time_point> signalled;
  std::string_view pending = stdinBytes;
  if (streams.in.write >= 0) feed(streams.in.write, pending);
  while ((streams.out.read >= 0 || streams.err.read >= 0) && msUntil(deadline) > 0) {
    pollfd wanted[3] = {{streams.out.read, POLLIN, 0},
                        {streams.err.read, POLLIN, 0},
                        {streams.in.write, POLLOUT, 0}};
    if (poll(wanted, 3, msUntil(deadline)) < 0 && errno != EINTR) break;
    if (!readAvailable(streams.out.read, run.out)) closeFd(streams.out.read);
    if (!readAvailable(streams.err.read, run.err)) closeFd(streams.err.read);
    if (streams.in.write >= 0) feed(streams.in.write, pending);
    if ((hazards.signalNumber != 0 || hazards.actAfter) && !signalled &&
        run.out.find(hazards.signalAfter) != std::string::npos) {
      if (hazards.actAfter) hazards.actAfter();
      if (hazards.signalNumber != 0) kill(pid, hazards.signalNumber);
      signalled = Clock::now();
    }
  }
  closeFd(streams.in.write);
  closeFd(streams.out.read);
  closeFd(streams.err.read);
  run.exitCode = waitForEnd(pid, deadline);
  if (signalled) {
    run.endAfterSignal =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *signalled);
  }
  return run;
}
