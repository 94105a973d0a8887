// The error trap's reports, the stop and the end prompt, as console_driver
// prints them through the console: byte for byte when redirected, as rows
// on a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "programs/console_driver.h"
#include "support/host_files.h"

namespace {

// Any code address will do; the tests name it XXXX:XXXX.
std::string withAddressesNamed(const std::string& text) {
  // Built once, on the first call. It takes upper-case hexadecimal alone, so an address printed in
  // another form stays as it is and fails the comparison with the expected text.
  static const std::regex ADDRESS("at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(text, ADDRESS, "at address XXXX:XXXX");
}

// Matches only text that has gone through withAddressesNamed. The report before it has ended its
// own line, so the two leading line ends show as two empty rows on a terminal.
const std::string STOP = "\r\n\r\nSTOP in line 99 of module CPY-QVX  at address XXXX:XXXX\r\n";
// The text after "Error: " fills a field of 64 characters. "HPIB: Invalid select code or device
// address." has 44, so 20 blanks follow; "HPIB: Timeout." has 14, so 30 + 20 follow.
const std::string BLANKS_20(20, ' ');
// The same field when there is no text to show: blanks from end to end.
const std::string BLANKS_64(64, ' ');

// One run of the driver: steps are carried out in order, in is its redirected input, and out is
// all of its standard output once the addresses are named.
struct ReportCase {
  const char* name;
  std::vector<std::string> steps;
  std::string out;
  std::string in = "";
};

TEST(TrapReport, RedirectedReportsAndStopsByteForByte) {
  // Two cases break the report's line early, before a piece that would pass column 80. After
  // "Transferring " and 40 dots (53 characters), "HP-IB error # 100004 " ends at 74, and the next
  // 20 would reach 94. After the file name prompt and its "? " (50), "BASIC error # 62 " ends at
  // 67, and the next 19 would reach 86.
  const ReportCase cases[] = {
      {"error 76", {"trap", "raise:76"}, "BASIC error # 76 occurred on line # 99 \r\n" + STOP},
      {"bus error 2",
       {"trap", "bus:2"},
       "HP-IB error # 100002  detected on line # 99 \r\n"
       "Error: HPIB: Invalid select code or device address." +
           BLANKS_20 + "\r\n" + STOP},
      {"a cleared code falls back to the last error",
       {"trap", "quietbus:4", "quietbus:0", "raise:255"},
       "HP-IB error # 100004  detected on line # 99 \r\nError: " + BLANKS_64 + "\r\n" + STOP},
      {"no error at all reports 0",
       {"trap", "raise:255"},
       "HP-IB error # 0  detected on line # 99 \r\nError: " + BLANKS_64 + "\r\n" + STOP},
      {"a number out of range is 5", {"trap", "raise:300"}, "BASIC error # 5 occurred on line # 99 \r\n" + STOP},
      {"53 is passed over, each time", {"trap", "raise:53", "T:after", "raise:53", "T:again"}, "after\r\nagain\r\n"},
      {"a report after the dots",
       {"trap", "t:Transferring ", "dots:40", "bus:4"},
       "Transferring " + std::string(40, '.') + "HP-IB error # 100004 \r\n detected on line # 99 \r\n" +
           "Error: HPIB: Timeout." + std::string(30, ' ') + BLANKS_20 + "\r\n" + STOP},
      {"end of redirected input at the prompt",
       {"trap", "t:Filename to store hardcopy ( or 'q' to quit ) : ", "input"},
       "Filename to store hardcopy ( or 'q' to quit ) : ? BASIC error # 62 \r\noccurred on line # 99 \r\n" +
           STOP},
      {"before the trap is armed: the default report on line 0",
       {"raise:14"},
       "\r\nOut of string space in line 0 of module CPY-QVX  at address XXXX:XXXX\r\n"},
      {"a number without a text", {"raise:1"}, "\r\nUnprintable error in line 0 of module CPY-QVX  at address XXXX:XXXX\r\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RedirectedRun run = runRedirected(consoleDriver(c.steps), c.in);
    EXPECT_EQ(withAddressesNamed(run.out), c.out);
    // Every report has its one hint line on standard error, and nothing else goes there.
    const bool reported = c.out.find("STOP") != std::string::npos || c.out.find(" in line 0 ") != std::string::npos;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), reported ? 1 : 0) << run.err;
    EXPECT_EQ(run.err.starts_with("cpy-qvx: "), reported) << run.err;
    // A reported error still ends the run with exit code 0; only the text tells that it failed.
    EXPECT_EQ(run.exitCode, 0);
  }
}

// The default report's hint leads with the text that standard output shows.
TEST(TrapReport, TheDefaultReportsHintLeadsWithItsText) {
  const struct {
    std::string raise;
    std::string lead;
  } cases[] = {
      {"raise:5", "cpy-qvx: Illegal function call in line 0: "},
      {"raise:1", "cpy-qvx: Unprintable error in line 0: "},
      {"raise:61", "cpy-qvx: Disk full in line 0: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raise);
    const RedirectedRun run = runRedirected(consoleDriver({c.raise}), "");
    // Only the lead is compared, so the advice after the colon can be reworded without touching
    // this test.
    EXPECT_TRUE(run.err.starts_with(c.lead)) << run.err;
  }
}

TEST(TrapReport, AFileThatFailsToCloseDuringTheStopGetsTheDefaultReport) {
  // The bytes wait in the file's buffer until the close, which then finds
  // the disk full.
  ScratchDirectory scratch;
  // The order of the steps matters: the limit comes after open and write, so that neither of them
  // meets it, and raise:76 then starts the stop that closes the file.
  ChildProgram program = consoleDriver({"trap", "open:shot.bmp", "write:abc", "filelimit:0", "raise:76"});
  program.cwd = scratch.path;
  const RedirectedRun run = runRedirected(program, "");
  EXPECT_EQ(withAddressesNamed(run.out), "BASIC error # 76 occurred on line # 99 \r\n" + STOP +
                                             "\r\nDisk full in line 99 of module CPY-QVX  at address XXXX:XXXX\r\n");
  EXPECT_EQ(run.exitCode, 0);
  // The file stays on the disk although none of its bytes could be kept, under the upper-case form
  // of the name given to open.
  EXPECT_TRUE(std::filesystem::exists(scratch.path + "/SHOT.BMP"));
  // One hint for each report, each led by its report; the second says what
  // the file kept, and where.
  const std::vector<std::string> hints = linesOf(run.err);
  // Must end the test on a mismatch, because the lines below index both hints.
  ASSERT_EQ(hints.size(), 2u) << run.err;
  EXPECT_TRUE(hints[0].starts_with("cpy-qvx: BASIC error 76: ")) << hints[0];
  EXPECT_TRUE(hints[1].starts_with("cpy-qvx: Disk full in line 99: ")) << hints[1];
  // "File too large" is the system's text for a write past the file size limit, which filelimit:0
  // brings about; the report itself calls it "Disk full".
  EXPECT_NE(hints[1].find("(File too large); free some room or write to another disk; 0 bytes of "
                          "the image were kept in " + scratch.path + "/SHOT.BMP"),
            std::string::npos)
      << hints[1];
}

TEST(TrapReport, TheTwoStopsAndTheDefaultReportNameDifferentPlaces) {
  const std::regex address("at address ([0-9A-F]{4}:[0-9A-F]{4})");
  std::vector<std::string> places;
  // The first list spells out its type, and the two bare lists after it take theirs from it.
  for (const auto& steps : {std::vector<std::string>{"trap", "raise:76"}, {"trap", "bus:2"}, {"raise:14"}}) {
    // Kept in a named string because the match holds iterators into the text searched, and
    // found[1] is read after the search.
    const std::string out = runRedirected(consoleDriver(steps), "").out;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(out, found, address)) << out;
    places.push_back(found[1]);
  }
  // All three pairs are compared: that the first differs from the second, and the second from the
  // third, would not show that the first and third differ.
  EXPECT_NE(places[0], places[1]);
  EXPECT_NE(places[0], places[2]);
  EXPECT_NE(places[1], places[2]);
}

std::vector<std::string> rowsOf(const PtySession& session, int count) {
  std::vector<std::string> rows;
  // Rows count from 1, as on the terminal, and each has its address named so that it can be
  // compared with fixed text.
  for (int r = 1; r <= count; ++r) rows.push_back(withAddressesNamed(session.rowText(r)));
  return rows;
}

TEST(TrapReport, OnTheTerminalTheStopEndsWithTheEndPrompt) {
  PtySession session(consoleDriver({"trap", "bus:2"}));
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  ASSERT_TRUE(session.typeUntilExit("x"));
  EXPECT_EQ(session.exitCode(), 0);
  // Rows are expected without trailing blanks, so the 20 that pad the bus error's text in
  // redirected output do not appear here.
  const std::vector<std::string> rows = {
      "HP-IB error # 100002  detected on line # 99",
      "Error: HPIB: Invalid select code or device address.",
      "",
      "",
      "STOP in line 99 of module CPY-QVX  at address XXXX:XXXX",
      "",
      "Hit any key to return to system",
      "",
  };
  EXPECT_EQ(rowsOf(session, 8), rows) << session.screenText();
  // The prompt stands on row 7; the cursor at the start of row 8 shows that its line was ended
  // before the program left.
  EXPECT_EQ(session.cursor().row, 8);
  EXPECT_EQ(session.cursor().column, 1);
}

TEST(TrapReport, TheEndPromptWaitsForANewKey) {
  struct PromptCase {
    const char* name;
    std::vector<std::string> steps;
    const char* waitFor;
    const char* typed;  // leads to the prompt and leaves something behind
  };
  const PromptCase cases[] = {
      // "ab" arrive together: the driver takes "a", and "b" waits in the
      // type-ahead when the prompt comes.
      {"a key typed before the prompt", {"T:ready", "keys:1", "trap", "raise:76"}, "ready", "ab"},
      // The break's own wake-up is still there when the prompt comes.
      {"the break of the input line", {"T:ready", "input"}, "? ", "\x03"},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver(c.steps));
    ASSERT_TRUE(session.waitForText(c.waitFor));
    session.type(c.typed);
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    // A leftover key or wake-up taken as the answer would end the run at once. This wait is meant
    // to run out, so each case costs 0.7 seconds.
    EXPECT_FALSE(session.waitForExit(std::chrono::milliseconds(700))) << "the prompt did not wait";
    // The up arrow arrives as three bytes, ESC [ A. The prompt must take them as one key; a
    // remainder echoed to the screen would show as "[A", which is looked for below.
    ASSERT_TRUE(session.typeUntilExit("\x1b[A"));
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(session.screenText().find("[A"), std::string::npos) << "the key is not echoed";
  }
}

TEST(TrapReport, ABreakInABusWaitEndsWithTheEndPrompt) {
  PtySession session(consoleDriver({"trap", "t:Transferring ", "dots:3", "buswait"}));
  ASSERT_TRUE(session.waitForText("Transferring ..."));
  session.type("\x03");
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  // The break's text follows the three dots on the same row, with no line end between them.
  EXPECT_EQ(session.rowText(1), "Transferring ...*Break*");
  ASSERT_TRUE(session.typeUntilExit(" "));
  EXPECT_EQ(session.exitCode(), 0);
}

TEST(TrapReport, AfterABreakInABusWaitTheEndPromptStillTakesCtrlCAndSignals) {
  // The break ends the run from inside its signal handler; the prompt that
  // follows must not leave Ctrl-C and SIGTERM blocked there.
  struct EndingCase {
    const char* name;
    const char* typed;  // nullptr: a signal instead
    int signalNumber;
  };
  const EndingCase cases[] = {
      {"Ctrl-C as the key", "\x03", 0},
      {"SIGTERM", nullptr, SIGTERM},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver({"trap", "t:Transferring ", "dots:3", "buswait"}));
    ASSERT_TRUE(session.waitForText("Transferring ..."));
    session.type("\x03");
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    // Either way of ending gets 3 seconds, so a signal left blocked shows as a failed wait and
    // does not hang the test.
    if (c.typed != nullptr) {
      ASSERT_TRUE(session.typeUntilExit(c.typed, std::chrono::seconds(3))) << "the key did not end the prompt";
    } else {
      session.sendSignal(c.signalNumber);
      ASSERT_TRUE(session.waitForExit(std::chrono::seconds(3))) << "the signal did not end the prompt";
    }
    // SIGTERM at the prompt counts as an ordinary end too: exit code 0, as for a key, with the
    // cursor visible again.
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_EQ(session.rowText(1), "Transferring ...*Break*");
    EXPECT_TRUE(session.cursor().visible);
  }
}

TEST(TrapReport, NoEndPromptWhenEitherStreamIsRedirected) {
  struct PromptCase {
    const char* name;
    PtyOptions options;
  };
  const PromptCase cases[] = {
      {"standard output redirected", {.stdoutToPipe = true}},
      {"standard input redirected", {.stdinBytes = ""}},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(consoleDriver({"trap", "raise:76"}), c.options);
    ASSERT_TRUE(session.waitForExit()) << session.screenText();
    EXPECT_EQ(session.exitCode(), 0);
    // Where the report lands depends on which stream is redirected, so the screen and the captured
    // output are searched as one text.
    const std::string shown = session.screenText() + session.capturedStdout();
    EXPECT_NE(shown.find("BASIC error # 76"), std::string::npos) << shown;
    // Means something only together with the check before it, which proves that the run got as far
    // as its report.
    EXPECT_EQ(shown.find("Hit any key"), std::string::npos) << shown;
  }
}

TEST(TrapReport, WithStandardOutputRedirectedTheReportGoesThereAndNotOnTheScreen) {
  PtySession session(consoleDriver({"trap", "raise:76"}), {.stdoutToPipe = true});
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(withAddressesNamed(session.capturedStdout()), "BASIC error # 76 occurred on line # 99 \r\n" + STOP);
  // A blank screen reads as 25 empty rows, each with its line end, so a single character of the
  // report there would fail this.
  EXPECT_EQ(session.screenText(), std::string(25, '\n'));
}

}  // namespace
