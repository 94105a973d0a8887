// Every byte sequence the program sends to the terminal:
//
//   ESC [ 6 n            ask for the cursor's position; the terminal answers
//                        ESC [ row ; column R on its input
//   ESC [ t ; b r        scroll region rows t to b (the text window); the
//                        cursor goes home, so a position always follows
//   ESC [ r              scroll region back to the whole screen
//   ESC [ row ; col H    cursor to row and column
//   ESC D                index: cursor one row down; at the bottom of the
//                        scroll region the region scrolls up one row and
//                        its new bottom row is blank
//   ESC [ 2 K            blank the cursor's row
//   ESC [ ? 25 l / h     hide / show the cursor
//   ESC [ n SP q         cursor shape on xterm-like terminals: 3 blinking
//                        underline, 1 blinking block, 0 the terminal's own
//   ESC [ ? n c          cursor shape on the Linux console: 2 underline,
//                        4 lower half block, 0 the console's own
//   BEL (7)              the bell
//   UTF-8 of a glyph     the picture of one byte of the PC character set;
//                        the only other bytes the screen ever receives
#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/glyphs.h"
#include "runtime/wait.h"

namespace {

constexpr uint8_t DEFAULT_ROWS = 25;
constexpr uint8_t DEFAULT_COLUMNS = 80;
constexpr int MAX_SIZE = 255;
constexpr double CURSOR_REPORT_WAIT_SECONDS = 0.3;
constexpr char ESC = 27;

enum TerminalKind { XTERM_LIKE, LINUX_CONSOLE };

// Cursor shapes by terminal kind, in CursorShape order.
constexpr const char* CURSOR_SHAPES[2][3] = {
    {"\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
    {"\x1b[?2c", "\x1b[?4c", "\x1b[?0c"},
};

struct Terminal {
  int readFd = -1;
  int writeFd = -1;
  int modesFd = -1;  // the descriptor whose modes were changed
  termios saved{};
  volatile bool modesChanged = false;
  TerminalKind kind = XTERM_LIKE;
  OutputBuffer output;
} terminal;

bool isReadable(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY; }
bool isWritable(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY; }

int openControllingTerminal() { return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// The other way to the terminal when only one stream is it: that stream
// itself when it is open both ways, else /dev/tty.
int otherWay(int terminalFd, bool (*canDo)(int)) {
  if (canDo(terminalFd)) return terminalFd;
  return openControllingTerminal();
}

void findDescriptors(bool inputIsTerminal, bool outputIsTerminal) {
  if (inputIsTerminal) terminal.readFd = 0;
  if (outputIsTerminal) terminal.writeFd = 1;
  if (!inputIsTerminal) terminal.readFd = otherWay(1, isReadable);
  if (!outputIsTerminal) terminal.writeFd = otherWay(0, isWritable);
  terminal.modesFd = inputIsTerminal ? 0 : 1;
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

void setKeyMode() {
  if (tcgetattr(terminal.modesFd, &terminal.saved) != 0) return;
  const termios keys = keyMode(terminal.saved);
  if (tcsetattr(terminal.modesFd, TCSANOW, &keys) == 0) terminal.modesChanged = true;
}

TerminalKind kindFromEnvironment() {
  const char* name = std::getenv("TERM");
  return name != nullptr && std::strncmp(name, "linux", 5) == 0 ? LINUX_CONSOLE : XTERM_LIKE;
}

void appendText(const char* text) { terminal.output.append(text, std::strlen(text)); }

void appendNumber(int value) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length > 0) terminal.output.append(digits[--length]);
}

// ESC [ first ; second final
void appendTwoNumbers(int first, int second, char final) {
  appendText("\x1b[");
  appendNumber(first);
  terminal.output.append(';');
  appendNumber(second);
  terminal.output.append(final);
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

// Reads what the terminal sends until the cursor's answer is among it, the
// wait is over, a signal is noted (it is taken at the next wait) or the
// room is full.
bool collectCursorAnswer(char* bytes, size_t& length, size_t capacity, int& row, int& column,
                         size_t& start, size_t& end) {
  const Deadline deadline = Deadline::after(CURSOR_REPORT_WAIT_SECONDS);
  while (length < capacity) {
    if (checkWait(deadline) != WaitOutcome::READY) return false;
    if (waitReady(terminal.readFd, POLLIN, deadline) != WaitOutcome::READY) return false;
    const ssize_t got = read(terminal.readFd, bytes + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    length += static_cast<size_t>(got);
    if (findCursorAnswer(bytes, length, row, column, start, end)) return true;
  }
  return false;
}

}  // namespace

bool terminalOpen(bool inputIsTerminal, bool outputIsTerminal) {
  if (!inputIsTerminal && !outputIsTerminal) return false;
  findDescriptors(inputIsTerminal, outputIsTerminal);
  terminal.kind = kindFromEnvironment();
  terminal.output.attach(terminal.writeFd);
  setKeyMode();
  return true;
}

bool terminalCanDraw() { return terminal.writeFd >= 0; }

void terminalRestoreModes() {
  if (!terminal.modesChanged) return;
  terminal.modesChanged = false;
  tcsetattr(terminal.modesFd, TCSANOW, &terminal.saved);
}

void terminalSize(uint8_t& rows, uint8_t& columns) {
  rows = DEFAULT_ROWS;
  columns = DEFAULT_COLUMNS;
  winsize size{};
  if (ioctl(terminal.modesFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return;
  }
  // The window needs one row above the last.
  rows = static_cast<uint8_t>(size.ws_row < 2 ? 2 : (size.ws_row > MAX_SIZE ? MAX_SIZE : size.ws_row));
  columns = static_cast<uint8_t>(size.ws_col > MAX_SIZE ? MAX_SIZE : size.ws_col);
}

bool terminalCursorReport(int& row, int& column, char* others, size_t& othersLength,
                          size_t capacity) {
  othersLength = 0;
  if (terminal.readFd < 0 || terminal.writeFd < 0) return false;
  appendText("\x1b[6n");
  terminal.output.flush();
  size_t start = 0;
  size_t end = 0;
  if (!collectCursorAnswer(others, othersLength, capacity, row, column, start, end)) return false;
  std::memmove(others + start, others + end, othersLength - end);
  othersLength -= end - start;
  return true;
}

int terminalReadFd() { return terminal.readFd; }

uint8_t terminalEraseCharacter() {
  const cc_t erase = terminal.saved.c_cc[VERASE];
  return erase == _POSIX_VDISABLE || !terminal.modesChanged ? 127 : erase;
}

OutputBuffer& terminalOutput() { return terminal.output; }

void terminalMoveCursor(int row, int column) { appendTwoNumbers(row, column, 'H'); }

void terminalSetScrollRegion(int top, int bottom) { appendTwoNumbers(top, bottom, 'r'); }

void terminalResetScrollRegion() { appendText("\x1b[r"); }

void terminalIndex() { appendText("\x1b" "D"); }

void terminalEraseRow() { appendText("\x1b[2K"); }

void terminalShowCursor(bool shown) { appendText(shown ? "\x1b[?25h" : "\x1b[?25l"); }

void terminalCursorShape(CursorShape shape) {
  appendText(CURSOR_SHAPES[terminal.kind][static_cast<int>(shape)]);
}

void terminalBell() { terminal.output.append('\a'); }

void terminalGlyph(uint8_t byte) {
  const Glyph& glyph = cp437Glyph(byte);
  terminal.output.append(glyph.bytes, glyph.length);
}
