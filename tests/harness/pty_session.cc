#include "harness/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PUMP_SLICE_MS = 200;
constexpr int TYPE_RETRY_MS = 100;

std::vector<std::string> withTerm(std::vector<std::string> env) {
  const bool named = std::any_of(env.begin(), env.end(),
                                 [](const std::string& entry) { return entry.rfind("TERM=", 0) == 0; });
  if (!named) env.push_back("TERM=xterm");
  return env;
}

bool isCursorAnswer(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.substr(0, 2) == "\x1b[" && bytes.back() == 'R';
}

// libvterm hands over an answer in pieces ("ESC [" first); a control
// sequence is whole at its final byte.
bool isUnfinishedSequence(std::string_view bytes) {
  if (bytes.empty() || bytes[0] != '\x1b') return false;
  if (bytes.size() < 2 || bytes[1] != '[') return bytes.size() < 2;
  const char last = bytes.back();
  return bytes.size() == 2 || last < 0x40 || last > 0x7e;
}

}  // namespace

PtySession::PtySession(const ChildProgram& program, const PtyOptions& options)
    : options_(options), screen_(options.rows, options.columns) {
  openTerminal();
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pty");
  tcgetattr(slave, &modesAtStart_);
  if (options.stdinBytes) {
    stdin_ = makePipe(false);
    pendingStdin_ = *options.stdinBytes;
  }
  if (options.stdoutToPipe) stdout_pipe_ = makePipe(true);
  if (!options.stderrToTerminal) stderr_pipe_ = makePipe(true);
  ChildProgram withTerminal = program;
  withTerminal.env = withTerm(program.env);
  const ChildStreams streams{options.stdinBytes ? stdin_.read : slave,
                             options.stdoutToPipe ? stdout_pipe_.write : slave,
                             options.stderrToTerminal ? slave : stderr_pipe_.write, slave};
  pid_ = startChild(withTerminal, streams);
  closeFd(slave);
  closeFd(stdin_.read);
  closeFd(stdout_pipe_.write);
  closeFd(stderr_pipe_.write);
  feedStdin();
}

PtySession::~PtySession() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int* fd : {&master_, &stdin_.write, &stdout_pipe_.read, &stderr_pipe_.read}) closeFd(*fd);
}

void PtySession::openTerminal() {
  // What the terminal sends back to the program: its answers to queries.
  screen_.onAnswer([this](std::string_view bytes) { answer(bytes); });
  showLocally(options_.shownBefore);
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("cannot make a pty");
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::answer(std::string_view bytes) {
  answering_ += bytes;
  if (isUnfinishedSequence(answering_)) return;
  const std::string whole = std::move(answering_);
  answering_.clear();
  if (!isCursorAnswer(whole)) {
    type(whole);
  } else if (options_.answerCursorQuery) {
    type(options_.typedBeforeAnswer + whole + options_.typedAfterAnswer);
  }
}

void PtySession::type(std::string_view bytes) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!bytes.empty() && !masterDrained_) {
    const ssize_t written = write(master_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return;
    if (msUntil(deadline) == 0) throw std::runtime_error("the program takes no more keys");
    pollfd writable{master_, POLLOUT, 0};
    poll(&writable, 1, PUMP_SLICE_MS);
  }
}

void PtySession::sendSignal(int signalNumber) {
  if (!exited_) kill(pid_, signalNumber);
}

void PtySession::readMaster() {
  char bytes[4096];
  while (!masterDrained_) {
    const ssize_t got = read(master_, bytes, sizeof bytes);
    if (got > 0) {
      received_.append(bytes, static_cast<size_t>(got));
      screen_.feed(std::string_view(bytes, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // EIO: the program's side of the terminal is closed everywhere. The
    // master stays open, so that the modes it was left in can be read.
    masterDrained_ = true;
  }
}

void PtySession::feedStdin() {
  while (stdin_.write >= 0 && !pendingStdin_.empty()) {
    const ssize_t written = write(stdin_.write, pendingStdin_.data(), pendingStdin_.size());
    if (written < 0 && errno == EAGAIN) return;
    if (written <= 0) break;
    pendingStdin_.erase(0, static_cast<size_t>(written));
  }
  closeFd(stdin_.write);
}

void PtySession::noteExit() {
  int status = 0;
  if (exited_ || waitpid(pid_, &status, WNOHANG) != pid_) return;
  exited_ = true;
  exitCode_ = exitCodeOf(status);
}

bool PtySession::allRead() const {
  return masterDrained_ && stdout_pipe_.read < 0 && stderr_pipe_.read < 0;
}

void PtySession::pump(int timeoutMs) {
  pollfd wanted[4] = {{masterDrained_ ? -1 : master_, POLLIN, 0},
                      {stdout_pipe_.read, POLLIN, 0},
                      {stderr_pipe_.read, POLLIN, 0},
                      {stdin_.write, POLLOUT, 0}};
  poll(wanted, 4, timeoutMs);
  readMaster();
  if (!readAvailable(stdout_pipe_.read, stdout_)) closeFd(stdout_pipe_.read);
  if (!readAvailable(stderr_pipe_.read, stderr_)) closeFd(stderr_pipe_.read);
  feedStdin();
  noteExit();
}

bool PtySession::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    pump(0);
    if (condition()) return true;
    if (exited_ && allRead()) return false;
    const int left = msUntil(deadline);
    if (left == 0) return false;
    pump(std::min(left, PUMP_SLICE_MS));
  }
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds bound) {
  return waitUntil(
      [&] { return screen_.shows(text); }, bound);
}

bool PtySession::waitForExit(std::chrono::milliseconds bound) {
  return waitUntil([&] { return exited_ && allRead(); }, bound);
}

bool PtySession::typeUntilExit(std::string_view bytes, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  while (msUntil(deadline) > 0) {
    if (!exited_) type(bytes);
    if (waitForExit(std::chrono::milliseconds(std::min(msUntil(deadline), TYPE_RETRY_MS)))) return true;
  }
  return false;
}

void PtySession::showLocally(std::string_view bytes) { screen_.feed(bytes); }

termios PtySession::modes() const {
  termios now{};
  // On Linux the master reports the terminal side's modes.
  tcgetattr(master_, &now);
  return now;
}
