#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/wait.h"

namespace {

constexpr uint8_t DEFAULT_ROWS = 25;
constexpr uint8_t DEFAULT_COLUMNS = 80;
constexpr int MAX_SIZE = 255;
constexpr double CURSOR_REPORT_WAIT_SECONDS = 0.3;
constexpr char ESC = 27;

bool isReadable(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY; }
bool isWritable(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY; }

int openControllingTerminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// The other way to the terminal when only one stream is it: that stream
// itself when it is open both ways, else /dev/tty.
int otherWay(int terminalFd, bool (*canDo)(int)) {
  if (canDo(terminalFd)) return terminalFd;
  return openControllingTerminal();
}

termios keyMode(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Ctrl-C stays the interrupt, which the program turns into its break;
  // Ctrl-\, Ctrl-Z and the editing characters arrive as bytes.
  modes.c_cc[VINTR] = 3;
  for (int special : {VQUIT, VSUSP, VLNEXT, VDISCARD, VWERASE, VREPRINT, VSTART, VSTOP}) {
    modes.c_cc[special] = _POSIX_VDISABLE;
  }
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

TerminalKind kindFromEnvironment() {
  const char* name = std::getenv("TERM");
  return name != nullptr && std::strncmp(name, "linux", 5) == 0 ? TerminalKind::LINUX_CONSOLE
                                                                 : TerminalKind::XTERM_LIKE;
}

// Reads a decimal number at bytes[at]; at moves past it. -1 without digits.
int readNumber(const char* bytes, size_t length, size_t& at) {
  int value = -1;
  while (at < length && bytes[at] >= '0' && bytes[at] <= '9' && value < 100000) {
    value = (value < 0 ? 0 : value * 10) + (bytes[at++] - '0');
  }
  return value;
}

// Looks for ESC [ row ; column R; on success [start, end) is the answer.
bool findCursorAnswer(const char* bytes, size_t length, int& row, int& column, size_t& start,
                      size_t& end) {
  for (start = 0; start + 1 < length; ++start) {
    if (bytes[start] != ESC || bytes[start + 1] != '[') continue;
    size_t at = start + 2;
    row = readNumber(bytes, length, at);
    if (row < 0 || at >= length || bytes[at++] != ';') continue;
    column = readNumber(bytes, length, at);
    if (column < 0 || at >= length || bytes[at] != 'R') continue;
    end = at + 1;
    return true;
  }
  return false;
}

}  // namespace

void Terminal::findDescriptors(bool inputIsTerminal, bool outputIsTerminal) {
  if (inputIsTerminal) readFd_ = 0;
  if (outputIsTerminal) writeFd_ = 1;
  if (!inputIsTerminal) readFd_ = otherWay(1, isReadable);
  if (!outputIsTerminal) writeFd_ = otherWay(0, isWritable);
  modesFd_ = inputIsTerminal ? 0 : 1;
}

void Terminal::setKeyMode() {
  if (tcgetattr(modesFd_, &saved_) != 0) return;
  const termios keys = keyMode(saved_);
  if (tcsetattr(modesFd_, TCSANOW, &keys) == 0) modesChanged_ = true;
}

// Reads what the terminal sends until the cursor's answer is among it, the
// wait is over, a signal is noted (it is taken at the next wait) or the
// room is full.
bool Terminal::collectCursorAnswer(char* bytes, size_t& length, size_t capacity, int& row, int& column,
                                   size_t& start, size_t& end) {
  const Deadline deadline = Deadline::after(CURSOR_REPORT_WAIT_SECONDS);
  while (length < capacity) {
    if (checkWait(deadline) != WaitOutcome::READY) return false;
    if (waitReady(readFd_, POLLIN, deadline) != WaitOutcome::READY) return false;
    const ssize_t got = read(readFd_, bytes + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    length += static_cast<size_t>(got);
    if (findCursorAnswer(bytes, length, row, column, start, end)) return true;
  }
  return false;
}

bool Terminal::open(bool inputIsTerminal, bool outputIsTerminal) {
  if (!inputIsTerminal && !outputIsTerminal) return false;
  findDescriptors(inputIsTerminal, outputIsTerminal);
  kind_ = kindFromEnvironment();
  output_.setFd(writeFd_);
  setKeyMode();
  return true;
}

void Terminal::restoreModes() {
  if (!modesChanged_) return;
  modesChanged_ = false;
  tcsetattr(modesFd_, TCSANOW, &saved_);
}

void Terminal::size(uint8_t& rows, uint8_t& columns) const {
  rows = DEFAULT_ROWS;
  columns = DEFAULT_COLUMNS;
  winsize size{};
  if (ioctl(modesFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  // The window needs one row above the last.
  rows = static_cast<uint8_t>(size.ws_row < 2 ? 2 : (size.ws_row > MAX_SIZE ? MAX_SIZE : size.ws_row));
  columns = static_cast<uint8_t>(size.ws_col > MAX_SIZE ? MAX_SIZE : size.ws_col);
}

bool Terminal::cursorReport(int& row, int& column, char* others, size_t& othersLength, size_t capacity) {
  othersLength = 0;
  if (readFd_ < 0 || writeFd_ < 0) return false;
  output_.send(CURSOR_POSITION_QUERY);
  size_t start = 0;
  size_t end = 0;
  if (!collectCursorAnswer(others, othersLength, capacity, row, column, start, end)) return false;
  std::memmove(others + start, others + end, othersLength - end);
  othersLength -= end - start;
  return true;
}

uint8_t Terminal::eraseCharacter() const {
  const cc_t erase = saved_.c_cc[VERASE];
  return erase == _POSIX_VDISABLE || !modesChanged_ ? 127 : erase;
}
