#include "runtime/breaks.h"

#include <fcntl.h>
#include <cerrno>
#include <initializer_list>
#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t noted = 0;  // a SignalKind
volatile sig_atomic_t busWaitDepth = 0;
int wakePipe[2] = {-1, -1};
SignalEnding signalEnding = nullptr;

SignalKind kindOf(int signalNumber) {
  return signalNumber == SIGINT ? SignalKind::INTERRUPT : SignalKind::TERMINATE;
}

void onSignal(int signalNumber) {
  const SignalKind kind = kindOf(signalNumber);
  if (busWaitDepth > 0) endOnSignal(kind);
  // A termination outranks a noted break.
  if (noted != static_cast<int>(SignalKind::TERMINATE)) noted = static_cast<int>(kind);
  const char byte = 1;
  const int saved = errno;
  if (wakePipe[1] >= 0) (void)!write(wakePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void installBreakHandlers(SignalEnding ending) {
  signalEnding = ending;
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
  // Reached from the handler, the ending would run with every signal
  // blocked: the end prompt could not take Ctrl-C as its key, nor SIGTERM
  // end its wait. From here on a signal is only noted, as outside a wait.
  busWaitDepth = 0;
  sigset_t ours;
  sigemptyset(&ours);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ours, signalNumber);
  sigprocmask(SIG_UNBLOCK, &ours, nullptr);
  if (signalEnding != nullptr) signalEnding(kind);
  _exit(0);
}

void endIfSignalled() {
  if (pendingSignal() != SignalKind::NONE) endOnSignal(pendingSignal());
}

void endIfTerminated() {
  if (pendingSignal() == SignalKind::TERMINATE) endOnSignal(SignalKind::TERMINATE);
}

BusWait::BusWait() {
  endIfSignalled();
  busWaitDepth = busWaitDepth + 1;
}

BusWait::~BusWait() { busWaitDepth = busWaitDepth - 1; }
