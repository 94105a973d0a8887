// The console with standard output redirected: console_driver's exact
// bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "programs/console_driver.h"

namespace {

std::string repeated(char c, size_t n) { return std::string(n, c); }

struct BytesCase {
  const char* name;
  std::vector<std::string> steps;
  std::string out;
};

void expectBytes(const BytesCase& c) {
  SCOPED_TRACE(c.name);
  const RedirectedRun run = runRedirected(consoleDriver(c.steps), "");
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

TEST(RedirectedOutput, NumberItemsAreASignTheDigitsAndABlank) {
  const BytesCase cases[] = {
      {"16-bit 53", {"i:53"}, " 53 "},
      {"32-bit 0", {"l:0"}, " 0 "},
      {"32-bit 99", {"l:99"}, " 99 "},
      {"16-bit -1", {"i:-1"}, "-1 "},
      {"single 255", {"s:255"}, " 255 "},
      {"single 0", {"s:0"}, " 0 "},
      {"single negative zero", {"s:-0"}, " 0 "},
      {"single 100001", {"s:100001"}, " 100001 "},
      {"single 0.5", {"s:0.5"}, " .5 "},
      {"single -1.5", {"s:-1.5"}, "-1.5 "},
      {"single ten million", {"s:1e7"}, " 1E+07 "},
      {"single one hundred-millionth", {"s:1e-8"}, " 1E-08 "},
      {"single one ten-millionth", {"s:1e-7"}, " .0000001 "},
      {"line end after a number", {"L:99"}, " 99 \r\n"},
  };
  for (const BytesCase& c : cases) expectBytes(c);
}

TEST(RedirectedOutput, TheFitRuleBreaksBetweenItemsAndNothingWraps) {
  const std::string a100 = repeated('a', 100);
  const BytesCase cases[] = {
      {"100 bytes at column 1", {"t:" + a100}, a100},
      {"100 bytes at column 30", {"t:" + repeated('x', 29), "t:" + a100}, repeated('x', 29) + "\r\n" + a100},
      {"an item after a long one starts a new line", {"t:" + a100, "t:b"}, a100 + "\r\nb"},
      {"progress dots",
       {"t:Transferring ", "dots:152"},
       "Transferring " + repeated('.', 67) + "\r\n" + repeated('.', 80) + "\r\n" + repeated('.', 5)},
      {"a full line and a line end", {"t:" + repeated('x', 80), "T:", "T:next"},
       repeated('x', 80) + "\r\nnext\r\n"},
      {"an empty text with a line end", {"T:"}, "\r\n"},
      {"a line feed before the line end", {"T:abc\\n", "T:def"}, "abc\r\n\r\ndef\r\n"},
  };
  for (const BytesCase& c : cases) expectBytes(c);
}

TEST(RedirectedOutput, BytesFollowTheRedirectionTable) {
  const BytesCase cases[] = {
      {"byte 0 is left out", {"T:a\\x00b"}, "ab\r\n"},
      {"10 and 13 become CR LF", {"t:a\\nb\\rc"}, "a\r\nb\r\nc"},
      {"11 and 12 are written and restart the count",
       {"t:" + repeated('x', 79) + "\\x0c", "t:" + repeated('y', 80)},
       repeated('x', 79) + "\f" + repeated('y', 80)},
      {"a tab counts to the next stop: 71 more fit",
       {"t:a\\tb", "t:" + repeated('y', 71)},
       "a\tb" + repeated('y', 71)},
      {"a tab counts to the next stop: 72 do not",
       {"t:a\\tb", "t:" + repeated('y', 72)},
       "a\tb\r\n" + repeated('y', 72)},
      {"other control bytes and 255 go as they are", {"t:\\x07\\x1b\\x1c\\xff"}, "\a\x1b\x1c\xff"},
      {"direct writes go unchanged and count nothing",
       {"direct:a\\x00\\nb", "newline", "bell", "t:" + repeated('z', 80)},
       std::string("a\0\nb\r\n\a", 7) + repeated('z', 80)},
  };
  for (const BytesCase& c : cases) expectBytes(c);
}

TEST(RedirectedOutput, NoTerminalMeansEightyByTwentyFive) {
  const RedirectedRun run = runRedirected(consoleDriver({"state"}), "");
  EXPECT_EQ(run.err, "rows=25 columns=80 row=1 column=1 input=redirected output=redirected\n");
}

// Standard output on a packet socket keeps every write() apart.
std::vector<std::string> writesOf(const std::vector<std::string>& steps) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  Pipe in = makePipe(false);
  const pid_t pid = startChild(consoleDriver(steps), {in.read, ends[1], ends[1], -1});
  closeFd(in.read);
  closeFd(in.write);
  close(ends[1]);
  std::vector<std::string> writes;
  char packet[8192];
  for (ssize_t got; (got = recv(ends[0], packet, sizeof packet, 0)) > 0;) {
    writes.emplace_back(packet, static_cast<size_t>(got));
  }
  close(ends[0]);
  waitpid(pid, nullptr, 0);
  return writes;
}

TEST(RedirectedOutput, EachItemIsOneWriteWithItsLineEnds) {
  const std::vector<std::string> expected = {repeated('x', 79), ".", "\r\n.", "done\r\n"};
  EXPECT_EQ(writesOf({"t:" + repeated('x', 79), "dots:2", "T:done"}), expected);
}

}  // namespace
