// Runs a program under a pseudo-terminal of a chosen size and shows what a
// person at that terminal would see, through libvterm: the rows, the
// cursor's place, visibility and shape, the bells. The terminal answers the
// program's queries (the cursor-position report) as a real one does.
//
//   PtySession session({QVX_BINARY, {}, {"QVX_INTERFACE=sim"}}, {.rows = 25, .columns = 80});
//   ASSERT_TRUE(session.waitForText("? "));
//   session.type("shot.bmp\r");
//   ASSERT_TRUE(session.waitForExit());
//   EXPECT_EQ(session.rowText(3), "Done.");
//
// Nothing here sleeps: every wait reads the program's output until a
// condition holds, and gives up after its bound. A wait also gives up as
// soon as the program has ended and its output is all read.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/child_process.h"
#include "harness/terminal_screen.h"

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  // Shown on the terminal before the program starts, as a shell would have
  // left it; it decides where the cursor stands at the start.
  std::string shownBefore;
  // The terminal answers the cursor-position query (ESC [ 6 n).
  bool answerCursorQuery = true;
  // Keys "typed" right before and after the terminal's answer, in the same
  // burst, as an operator typing during start-up would.
  std::string typedBeforeAnswer;
  std::string typedAfterAnswer;
  // Standard input from a pipe holding these bytes instead of the terminal.
  std::optional<std::string> stdinBytes;
  // Standard output to a pipe (capturedStdout) instead of the terminal.
  bool stdoutToPipe = false;
  // Standard error on the terminal, as a shell leaves it, instead of a pipe.
  bool stderrToTerminal = false;
};

class PtySession {
 public:
  // Starts the program with its standard streams on the terminal (but
  // as options redirect them; standard error goes to a pipe unless options
  // put it on the terminal). TERM is set to xterm unless program.env names it.
  explicit PtySession(const ChildProgram& program, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes at the keyboard ("\r" is Enter, "\x03" Ctrl-C).
  void type(std::string_view bytes);
  void sendSignal(int signalNumber);

  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
  // text appears on some row.
  bool waitForText(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(10));
  bool waitForExit(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Types bytes again and again until the program ends: for a prompt that
  // drops keys typed before it is ready to wait for one.
  bool typeUntilExit(std::string_view bytes, std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Row r (from 1) as UTF-8, every column, empty cells as blanks.
  std::string row(int r) const { return screen_.row(r); }
  // The same without its trailing blanks.
  std::string rowText(int r) const { return screen_.rowText(r); }
  // Every row's text, one a line, for failure messages.
  std::string screenText() const { return screen_.screenText(); }
  // Rows that scrolled off the top of the whole screen, oldest first.
  const std::vector<std::string>& scrolledOff() const { return screen_.scrolledOff(); }
  TerminalCursor cursor() const { return screen_.cursor(); }
  int bells() const { return screen_.bells(); }

  // Feeds bytes to the terminal as if something else wrote them (the shell
  // after the program ended), to see in what state the program left it.
  void showLocally(std::string_view bytes);

  bool exited() const { return exited_; }
  // As exitCodeOf(); -1 while the program runs.
  int exitCode() const { return exitCode_; }
  // Everything the program wrote to the terminal, escape sequences included.
  const std::string& received() const { return received_; }
  const std::string& capturedStdout() const { return stdout_; }
  const std::string& capturedStderr() const { return stderr_; }
  // The terminal's modes now, and before the program started.
  termios modes() const;
  const termios& modesAtStart() const { return modesAtStart_; }

 private:
  void openTerminal();
  void pump(int timeoutMs);
  void readMaster();
  void feedStdin();
  void noteExit();
  bool allRead() const;
  void answer(std::string_view bytes);

  PtyOptions options_;
  TerminalScreen screen_;
  int master_ = -1;
  bool masterDrained_ = false;
  Pipe stdin_, stdout_pipe_, stderr_pipe_;
  std::string pendingStdin_;
  std::string answering_;  // the terminal's answer, while it is handed over
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::string received_, stdout_, stderr_;
  termios modesAtStart_{};
};
