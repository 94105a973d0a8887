// The input line as the operator meets it in a whole run: console_driver's
// input step and the real program, under a pseudo-terminal for what only a
// real terminal shows (the program's prompt, the Esc key's wait, the break,
// type-ahead around start), and with redirected streams byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "programs/console_driver.h"

namespace {

const std::string PROMPT = "Filename to store hardcopy ( or 'q' to quit ) : ";
constexpr int ROWS = 25;

// A key as an xterm sends it.
const std::string LEFT = "\x1b[D";

ChildProgram realProgram(const std::string& interface = "sim", const std::string& cwd = "") {
  return {QVX_BINARY, {}, {"QVX_INTERFACE=" + interface}, cwd};
}

// The row that holds text, 0 when none does.
int rowWith(const PtySession& session, const std::string& text) {
  for (int r = 1; r <= ROWS; ++r) {
    if (session.rowText(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

std::string withAddressesNamed(const std::string& text) {
  static const std::regex ADDRESS("at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(text, ADDRESS, "at address XXXX:XXXX");
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(InputLine, TypingStartsInColumn51AfterTheProgramsPrompt) {
  PtySession session(realProgram());
  ASSERT_TRUE(session.waitForText(PROMPT + "?")) << session.screenText();
  const int row = rowWith(session, PROMPT);
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().visible; }));
  EXPECT_EQ(session.cursor().row, row);
  EXPECT_EQ(session.cursor().column, 51);
  EXPECT_EQ(session.cursor().style, CursorStyle::UNDERLINE);
  session.type("q");
  ASSERT_TRUE(session.waitUntil([&] { return session.cursor().column == 52; })) << session.screenText();
  EXPECT_EQ(session.row(row).substr(48, 4), "? q ");
  session.type("\r");
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.exitCode(), 0);
}

TEST(InputLine, ALoneEscErasesTheLineOnceNothingFollows) {
  PtySession session(consoleDriver({"input"}));
  ASSERT_TRUE(session.waitForText("?"));
  session.type("abc");
  ASSERT_TRUE(session.waitForText("? abc"));
  session.type("\x1b");
  ASSERT_TRUE(session.waitUntil([&] { return session.rowText(1) == "?"; })) << session.screenText();
  session.type("x\r");
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.rowText(2), "x");
}

TEST(InputLine, RedirectedBytesAreKeysAndTheItemIsExact) {
  struct RedirectedCase {
    const char* name;
    std::vector<std::string> steps;
    std::string in;
    std::string out;
  };
  const RedirectedCase cases[] = {
      {"a quoted item keeps its comma and trailing blank", {"input"}, "  \"a, b \"  \r", "?   \"a, b \"  \r\na, b \r\n"},
      {"an unclosed quote runs to the end", {"input"}, "\"abc  \r", "? \"abc  \r\nabc  \r\n"},
      {"outer blanks go", {"input"}, "  two words  \r", "?   two words  \r\ntwo words\r\n"},
      {"a line feed alone ends the line", {"input"}, "name\n", "? name\r\nname\r\n"},
      {"CR LF ends one line", {"input", "input"}, "\r\nname\r\n", "? \r\n\r\n? name\r\nname\r\n"},
      {"a refused line, then another",
       {"t:Name : ", "input"},
       "a,b\r\"x\"\r",
       "Name : ? a,b\r\n\r\nRedo from start\r\n? \"x\"\r\nx\r\n"},
      {"8 deletes, 27 erases, 9 tabs",
       {"input"},
       "abc\b\x1bxy\tz\r",
       "? xy      z\r\nxy      z\r\n"},
      {"3 is the break", {"input"}, "ab\x03", "? *Break*"},
  };
  for (const RedirectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RedirectedRun run = runRedirected(consoleDriver(c.steps), c.in);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, 0);
  }
}

const std::string STOP = "\r\n\r\nSTOP in line 99 of module CPY-QVX  at address XXXX:XXXX\r\n";

TEST(InputLine, TheEndOfRedirectedInputRaises62WhereTheBytesEnd) {
  // No line end: the report goes on from the prompt's row while it fits.
  const RedirectedRun run = runRedirected(realProgram(), "");
  const std::string report = PROMPT + "? BASIC error # 62 \r\noccurred on line # 99 \r\n" + STOP;
  EXPECT_EQ(withAddressesNamed(run.out).substr(run.out.size() - report.size()), report);
  EXPECT_EQ(run.exitCode, 0);

  // The bytes read show on the screen, and the report follows them.
  PtySession session(consoleDriver({"trap", "input"}), {.stdinBytes = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI"});
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.rowText(1), "? abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIBASIC error # 62");
  EXPECT_EQ(session.rowText(2), "occurred on line # 99");
}

TEST(InputLine, TheBreakEndsTheProgramAfterTheTypedText) {
  struct BreakCase {
    const char* name;
    std::string typed;  // after "abc"
    int signal = 0;     // else sent
    bool endPrompt;
  };
  const BreakCase cases[] = {
      {"Ctrl-C", "\x03", 0, true},
      {"Ctrl-C with the cursor inside the text", LEFT + LEFT + "\x03", 0, true},
      {"SIGTERM", "", SIGTERM, false},
      {"SIGHUP", "", SIGHUP, false},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(realProgram());
    ASSERT_TRUE(session.waitForText(PROMPT + "?")) << session.screenText();
    session.type("abc");
    ASSERT_TRUE(session.waitForText("? abc"));
    session.type(c.typed);
    if (c.signal != 0) session.sendSignal(c.signal);
    ASSERT_TRUE(session.waitForText("*Break*")) << session.screenText();
    const int row = rowWith(session, PROMPT);
    EXPECT_EQ(session.rowText(row), PROMPT + "? abc*Break*");
    if (c.endPrompt) {
      ASSERT_TRUE(session.waitForText("Hit any key to return to system"));
      EXPECT_EQ(session.rowText(row + 1), "Hit any key to return to system");
      ASSERT_TRUE(session.typeUntilExit("x"));
    } else {
      ASSERT_TRUE(session.waitForExit());
      EXPECT_EQ(rowWith(session, "Hit any key"), 0);
    }
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_TRUE(sameModes(session.modes(), session.modesAtStart()));
  }
}

TEST(InputLine, KeysTypedBeforeTheInputAreItsFirstKeys) {
  // Keys around the terminal's cursor report at start, and keys typed
  // while the (slowed) instrument is queried; the outer blanks go, and the
  // name gives the file.
  ScratchDirectory scratch;
  PtySession session(realProgram("sim:image=10,rate=400", scratch.path),
                     {.typedBeforeAnswer = "  s", .typedAfterAnswer = "h"});
  ASSERT_TRUE(session.waitForText("Utility for transferring")) << session.screenText();
  session.type("ot");
  ASSERT_TRUE(session.waitForText(PROMPT + "?   shot")) << session.screenText();
  session.type(".bmp  \r");
  ASSERT_TRUE(session.waitForText("Done.")) << session.screenText();
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"SHOT.BMP"});
  EXPECT_EQ(std::filesystem::file_size(scratch.path + "/SHOT.BMP"), 10u);
}

}  // namespace
