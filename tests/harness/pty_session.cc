#include "harness/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PUMP_SLICE_MS = 200;
constexpr int TYPE_RETRY_MS = 100;

void appendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendCell(std::string& text, const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) {
    text += ' ';
    return;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(text, cell.chars[i]);
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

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

struct PtyCallbacks {
  static PtySession& session(void* user) { return *static_cast<PtySession*>(user); }

  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    TerminalCursor& cursor = session(user).cursor_;
    if (prop == VTERM_PROP_CURSORVISIBLE) cursor.visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORBLINK) cursor.blinking = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) {
      cursor.style = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorStyle::UNDERLINE
                     : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorStyle::BAR
                                                                         : CursorStyle::BLOCK;
    }
    return 1;
  }

  static int bell(void* user) {
    ++session(user).bells_;
    return 1;
  }

  static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int column = 0; column < columns; ++column) appendCell(text, cells[column]);
    session(user).scrolledOff_.push_back(trimmed(text));
    return 1;
  }

  // What the terminal sends back to the program: its answers to queries.
  static void output(const char* bytes, size_t length, void* user) {
    try {
      session(user).answer(std::string_view(bytes, length));
    } catch (...) {
      // No exception crosses libvterm; a program that takes no keys shows
      // in the test's own waits.
    }
  }
};

PtySession::PtySession(const ChildProgram& program, const PtyOptions& options) : options_(options) {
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
  vterm_free(vt_);
}

void PtySession::openTerminal() {
  vt_ = vterm_new(options_.rows, options_.columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, PtyCallbacks::output, this);
  VTermScreen* screen = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, PtyCallbacks::setTermProp, PtyCallbacks::bell, nullptr,
      PtyCallbacks::pushLine, nullptr};
  vterm_screen_set_callbacks(screen, &callbacks, this);
  vterm_screen_reset(screen, 1);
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
      vterm_input_write(vt_, bytes, static_cast<size_t>(got));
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
      [&] {
        for (int r = 1; r <= options_.rows; ++r) {
          if (row(r).find(text) != std::string::npos) return true;
        }
        return false;
      },
      bound);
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

std::string PtySession::row(int r) const {
  VTermScreen* screen = vterm_obtain_screen(vt_);
  std::string text;
  for (int column = 0; column < options_.columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{r - 1, column}, &cell);
    appendCell(text, cell);
    if (cell.width == 2) ++column;
  }
  return text;
}

std::string PtySession::rowText(int r) const { return trimmed(row(r)); }

std::string PtySession::screenText() const {
  std::string text;
  for (int r = 1; r <= options_.rows; ++r) text += rowText(r) + "\n";
  return text;
}

TerminalCursor PtySession::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  TerminalCursor cursor = cursor_;
  cursor.row = position.row + 1;
  cursor.column = position.col + 1;
  return cursor;
}

void PtySession::showLocally(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

termios PtySession::modes() const {
  termios now{};
  // On Linux the master reports the terminal side's modes.
  tcgetattr(master_, &now);
  return now;
}
