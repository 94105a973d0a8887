// The harness itself: what later whole-program tests take for granted.
#include <gtest/gtest.h>

#include "harness/pty_session.h"
#include "harness/redirected_run.h"
#include "programs/console_driver.h"

namespace {

TEST(RedirectedRun, PassesInputEnvironmentAndDirectoryAndKeepsBothOutputsApart) {
  const RedirectedRun run = runRedirected(
      {"/bin/sh", {"-c", "pwd; printf \"$GREETING\"; cat; printf oops >&2; exit 3"}, {"GREETING=hi\\r\\n"}, "/tmp"},
      std::string("in\0put", 6));
  EXPECT_EQ(run.out, std::string("/tmp\nhi\r\nin\0put", 15));
  EXPECT_EQ(run.err, "oops");
  EXPECT_EQ(run.exitCode, 3);
}

TEST(RedirectedRun, ReportsAProgramThatCannotRun) {
  EXPECT_EQ(runRedirected({"/nonexistent/program", {}, {}, ""}, "").exitCode, 127);
}

TEST(RedirectedRun, KillsAProgramThatOutlivesItsBound) {
  const RedirectedRun run =
      runRedirected({"/bin/sh", {"-c", "exec sleep 30"}, {}, ""}, "", std::chrono::milliseconds(200));
  EXPECT_EQ(run.exitCode, -1);
}

TEST(PtySession, AnswersTheCursorQueryWithWhereTheCursorStands) {
  // The driver's state names the place the terminal reported at start.
  PtySession session(consoleDriver({"state"}), {.rows = 10, .columns = 40, .shownBefore = "\r\n\r\nabc"});
  ASSERT_TRUE(session.waitForExit()) << session.screenText();
  EXPECT_EQ(session.capturedStderr(),
            "rows=10 columns=40 row=3 column=4 input=terminal output=terminal\n");
}

TEST(PtySession, ShowsTypedKeysAndTheExitStatusOfASignal) {
  PtySession session({"/bin/sh", {"-c", "read line; echo \"got $line\"; kill -TERM $$"}, {}, ""});
  session.type("abc\r");
  ASSERT_TRUE(session.waitForText("got abc")) << session.screenText();
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(session.exitCode(), 128 + SIGTERM);
  EXPECT_EQ(session.rowText(1), "abc");
  EXPECT_EQ(session.cursor().row, 3);
}

}  // namespace
