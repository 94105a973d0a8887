#include "runtime/breaks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>

#include "runtime/monotonic_clock.h"

namespace {

enum class Stage { RUNNING, ENDING, FINISHING };

// Long enough for any terminal or reader that is still there to take the
// ending's few bytes.
constexpr double ENDING_OUTPUT_WAIT_SECONDS = 0.25;

volatile sig_atomic_t noted = 0;  // a SignalKind
int wakePipe[2] = {-1, -1};
SignalEnding signalEnding = nullptr;
SignalFinish signalFinish = nullptr;
Stage stage = Stage::RUNNING;

SignalKind kindOf(int signalNumber) {
  return signalNumber == SIGINT ? SignalKind::INTERRUPT : SignalKind::TERMINATE;
}

// Notes and wakes; everything else happens in the program's flow.
void onSignal(int signalNumber) {
  const SignalKind kind = kindOf(signalNumber);
  // A termination outranks a noted break.
  if (noted != static_cast<int>(SignalKind::TERMINATE)) noted = static_cast<int>(kind);
  const char byte = 1;
  const int saved = errno;
  if (wakePipe[1] >= 0) (void)!write(wakePipe[1], &byte, 1);
  errno = saved;
}

timespec durationOf(double seconds) {
  const double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

}  // namespace

void installBreakHandlers(SignalEnding ending, SignalFinish finish) {
  signalEnding = ending;
  signalFinish = finish;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking call returns so that the break is seen
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

SignalKind pendingSignal() { return static_cast<SignalKind>(static_cast<int>(noted)); }

int breakWakeFd() { return wakePipe[0]; }

void endOnSignal(SignalKind kind) {
  if (stage == Stage::RUNNING) {
    stage = Stage::ENDING;
    forgetWakeUps();
    if (signalEnding != nullptr) signalEnding(kind);
  } else if (stage == Stage::ENDING) {
    stage = Stage::FINISHING;
    if (signalFinish != nullptr) signalFinish();
  }
  _exit(0);
}

void endIfSignalled() {
  if (pendingSignal() != SignalKind::NONE && stage != Stage::FINISHING) endOnSignal(pendingSignal());
}

void endIfTerminated() {
  if (pendingSignal() == SignalKind::TERMINATE && stage == Stage::RUNNING) {
    endOnSignal(SignalKind::TERMINATE);
  }
}

double outputWaitSeconds() { return stage == Stage::RUNNING ? -1 : ENDING_OUTPUT_WAIT_SECONDS; }

void forgetWakeUps() {
  // The wake-up pipe does not block: reading stops when it is empty.
  char wakeUps[64];
  if (wakePipe[0] < 0) return;
  while (read(wakePipe[0], wakeUps, sizeof wakeUps) > 0) {
  }
}

Readiness awaitReady(int fd, short events, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  for (;;) {
    pollfd wanted[2] = {{fd, events, 0}, {wakePipe[0], POLLIN, 0}};
    timespec left{};
    if (timeoutSeconds >= 0) left = durationOf(std::fmax(0.0, deadline - monotonicSeconds()));
    const int ready = ppoll(wanted, 2, timeoutSeconds >= 0 ? &left : nullptr, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Readiness::READY;  // let the call itself report it
    if (wanted[0].revents != 0) return Readiness::READY;
    if (wanted[1].revents != 0) return Readiness::SIGNALLED;
    if (ready == 0) return Readiness::TIMEOUT;
  }
}
