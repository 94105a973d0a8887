#include "runtime/breaks.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "runtime/run_outcome.h"

namespace {

enum class Stage { RUNNING, ENDING, FINISHING };

// Long enough for any terminal or reader that is still there to take the
// ending's few bytes.
constexpr double ENDING_OUTPUT_WAIT_SECONDS = 0.25;

volatile sig_atomic_t noted = 0;  // a SignalKind
volatile sig_atomic_t notedSignal = 0;  // the signal that noted it
// Signals so far, and as many as were forgotten: the run acts on the rest.
volatile sig_atomic_t signalCount = 0;
sig_atomic_t signalsForgotten = 0;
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
  if (noted != static_cast<int>(SignalKind::TERMINATE)) {
    noted = static_cast<int>(kind);
    notedSignal = signalNumber;
  }
  signalCount = signalCount + 1;
  const char byte = 1;
  const int saved = errno;
  if (wakePipe[1] >= 0) (void)!write(wakePipe[1], &byte, 1);
  errno = saved;
}

// The break key at the input line is a break without a signal.
RunOutcome outcomeOf(SignalKind kind) {
  if (kind != SignalKind::TERMINATE) return RunOutcome::BREAK;
  return notedSignal == SIGHUP ? RunOutcome::HUNG_UP : RunOutcome::TERMINATED;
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

const char* terminationSignalName() { return notedSignal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

int breakWakeFd() { return wakePipe[0]; }

void endOnSignal(SignalKind kind) {
  if (stage == Stage::RUNNING) {
    stage = Stage::ENDING;
    noteRunOutcome(outcomeOf(kind));
    forgetWakeUps();
    if (signalEnding != nullptr) signalEnding(kind);
  } else if (stage == Stage::ENDING) {
    stage = Stage::FINISHING;
    forgetWakeUps();
    if (signalFinish != nullptr) signalFinish();
  }
  exitRun();
}

bool signalNoted() { return signalCount != signalsForgotten; }

void endIfSignalled() {
  if (signalNoted() && stage != Stage::FINISHING) endOnSignal(pendingSignal());
}

void endIfTerminated() {
  if (pendingSignal() == SignalKind::TERMINATE && stage == Stage::RUNNING) {
    endOnSignal(SignalKind::TERMINATE);
  }
}

Deadline outputDeadline() {
  return stage == Stage::RUNNING ? Deadline::forEver() : Deadline::after(ENDING_OUTPUT_WAIT_SECONDS);
}

void forgetWakeUps() {
  // Counted as forgotten before the pipe is emptied: a signal in between
  // is then noted, though its byte may be gone. The pipe does not block:
  // reading stops when it is empty.
  signalsForgotten = signalCount;
  char wakeUps[64];
  if (wakePipe[0] < 0) return;
  while (read(wakePipe[0], wakeUps, sizeof wakeUps) > 0) {
  }
}
