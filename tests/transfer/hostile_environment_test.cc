// Whole runs of cpy-qvx, redirected, in environments that an unkind shell or
// an unlucky directory gives it: closed standard streams, a FIFO where the
// file should be, a file and its twin in lower case, a dangling link, a
// name above ASCII, signals while a wait blocks, and a name server that
// never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "support/host_files.h"

namespace {

using std::chrono::milliseconds;

// "A fraction of a second", with room for a loaded machine.
constexpr milliseconds END_AFTER_SIGNAL_BOUND{2000};

// Builds bytes that count from 0 to 255 over and over. A chunk of 2000 bytes is no multiple of 256
// (the remainder is 208), so a chunk lost or written twice shifts what follows and shows. With
// asDevice, size still counts the bytes before Ctrl-Z (26) is left out: 200000 gives 781 full
// rounds and 64 bytes more, so 782 are dropped and 199218 remain.
std::string countingImage(size_t size, bool asDevice = false) {
  std::string image;
  for (size_t i = 0; i < size; ++i) {
    // A character device never gets Ctrl-Z.
    if (!asDevice || i % 256 != 26) image += static_cast<char>(i % 256);
  }
  return image;
}

// A reader of a FIFO, from before the run to the writer's close.
class FifoReader {
 public:
  // The FIFO must exist by now. O_NONBLOCK lets this open return without waiting for a writer, so
  // the read end is there before the run starts. With reads false no thread starts: the end is
  // held open but nothing is taken from it.
  explicit FifoReader(const std::string& path, bool reads) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
    if (reads) thread_ = std::thread([this] { readToEnd(); });
  }
  // The join comes first because the thread still polls and reads fd_, and because destroying a
  // joinable std::thread would end the test program.
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // Waits until the thread has finished, so taken_ needs no lock. Later calls find nothing to join
  // and return the same bytes; without a thread the result is empty.
  const std::string& taken() {
    if (thread_.joinable()) thread_.join();
    return taken_;
  }

 private:
  // The end is a hang-up once a writer has come and gone (not before).
  void readToEnd() {
    // Bounds the join in taken() and in the destructor when no writer comes or one never closes.
    // The bytes are then too few, and the comparison reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wanted{fd_, POLLIN, 0};
      // The wait is cut into 100 ms pieces so that the deadline is looked at even when nothing
      // arrives.
      if (poll(&wanted, 1, 100) <= 0) continue;
      char bytes[4096];
      const ssize_t got = read(fd_, bytes, sizeof bytes);
      if (got > 0) taken_.append(bytes, static_cast<size_t>(got));
      // POLLHUP can be set while bytes are still in the pipe, so only a read of 0 together with it
      // is the end. If the writer closes between poll and read, the 0 comes without POLLHUP and
      // the next round sees both.
      if (got == 0 && (wanted.revents & POLLHUP) != 0) return;
    }
  }

  int fd_;
  std::string taken_;
  std::thread thread_;
};

// Whole images compared, without printing them.
void expectBytes(const std::string& got, const std::string& wanted) {
  EXPECT_TRUE(got == wanted) << got.size() << " bytes, not the " << wanted.size() << " expected";
}

// What one row works in. Members are destroyed in reverse order, so the reader's thread is joined
// before the scratch directory goes. The reader stays null unless the row's prepare step makes
// one.
struct Directory {
  ScratchDirectory scratch;
  std::unique_ptr<FifoReader> reader;

  std::string path(const std::string& name) const { return scratch.path + "/" + name; }
  std::string file(const std::string& name) const { return readHostFile(path(name)); }
  void put(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the run starts.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  bool isRegular(const std::string& name) const {
    // symlink_status does not follow links, so a link to a regular file counts as not regular, as
    // does a missing name. A true result after the run therefore shows that a link was replaced.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path(name)));
  }
};

// One row of the table: prepare acts on the directory before the run, check looks at it after the
// run has ended.
struct Hostile {
  const char* name;
  std::function<void(Directory&)> prepare;
  // Pasted behind "sim:image=", so it may carry further options, as "1000000,rate=20000" does.
  const char* image;  // the sim's image= option
  const char* typed;
  RunHazards hazards;
  // An empty string matches whatever was written, which suits the rows with standard output
  // closed.
  std::string outputEnd;  // what standard output ends with
  std::function<void(Directory&)> check;
  const char* hint = "";  // a part of the one line on standard error; "" for none
};

const std::string IMAGE_5000 = countingImage(5000);

// OUT.BIN and its twin out.bin, which the answer "out.bin" must never touch.
void putTwins(Directory& d, bool twinReadOnly) {
  d.put("OUT.BIN", "upper");
  d.put("out.bin", "lower");
  if (twinReadOnly) chmod(d.path("out.bin").c_str(), 0444);
}

void expectTwinsApart(Directory& d) {
  expectBytes(d.file("OUT.BIN"), IMAGE_5000);
  EXPECT_EQ(d.file("out.bin"), "lower");
}

// The answer is typed in lower case but looked for on the host in upper case: "x.bin" becomes
// X.BIN. The slow-bus row cannot know how far the copy got, so it accepts any multiple of 2000
// bytes, 0 included: a break keeps whole chunks only.
const Hostile HOSTILE[] = {
    {"a closed standard input is the end of redirected input", [](Directory&) {}, "5000", "",
     {.stdinClosed = true},
     "? BASIC error # 62 \r\noccurred on line # 99 \r\n\r\n\r\n"
     "STOP in line 99 of module CPY-QVX  at address 1F4A:0C56\r\n",
     [](Directory& d) { EXPECT_TRUE(d.scratch.names().empty()); }, "end of redirected input"},
    {"closed standard input and output", [](Directory&) {}, "5000", "",
     {.stdinClosed = true, .stdoutClosed = true}, "",
     [](Directory& d) { EXPECT_TRUE(d.scratch.names().empty()); }, "end of redirected input"},
    {"a closed standard output loses no byte of the file", [](Directory&) {}, "5000", "x.bin\n",
     {.stdoutClosed = true}, "", [](Directory& d) { expectBytes(d.file("X.BIN"), IMAGE_5000); }},
    {"a twin in lower case is never touched", [](Directory& d) { putTwins(d, false); }, "5000",
     "out.bin\n", {}, "Done.\r\n\r\n", expectTwinsApart},
    {"a read-only twin in lower case is never touched", [](Directory& d) { putTwins(d, true); },
     "5000", "out.bin\n", {}, "Done.\r\n\r\n", expectTwinsApart},
    {"a dangling link is replaced, never written through",
     [](Directory& d) {
       // The directory exists but the target does not, so a create through the link would succeed
       // and leave elsewhere/planted behind, which the check looks for.
       std::filesystem::create_directory(d.path("elsewhere"));
       std::filesystem::create_symlink("elsewhere/planted", d.path("X.BIN"));
     },
     "5000", "x.bin\n", {}, "Done.\r\n\r\n",
     [](Directory& d) {
       EXPECT_TRUE(d.isRegular("X.BIN"));
       expectBytes(d.file("X.BIN"), IMAGE_5000);
       EXPECT_FALSE(std::filesystem::exists(d.path("elsewhere/planted")));
     }},
    {"a link to a device is replaced, never written through",
     [](Directory& d) { std::filesystem::create_symlink("/dev/null", d.path("X.BIN")); }, "5000",
     "x.bin\n", {}, "Done.\r\n\r\n",
     [](Directory& d) {
       EXPECT_TRUE(d.isRegular("X.BIN"));
       expectBytes(d.file("X.BIN"), IMAGE_5000);
     }},
    {"a name above ASCII reaches the host as UTF-8", [](Directory&) {}, "5000", "\x82.bmp\n", {},
     "Done.\r\n\r\n", [](Directory& d) { expectBytes(d.file("\xc3\xa9.BMP"), IMAGE_5000); }},
    {"a FIFO takes the image as a character device, once its reader reads",
     [](Directory& d) {
       // The FIFO is made first because the reader opens it in its constructor.
       mkfifo(d.path("X.BIN").c_str(), 0666);
       d.reader = std::make_unique<FifoReader>(d.path("X.BIN"), true);
     },
     "200000", "x.bin\n", {}, "Done.\r\n\r\n",
     [](Directory& d) { expectBytes(d.reader->taken(), countingImage(200000, true)); }},
    {"a FIFO without reader: the open waits, and a signal ends it",
     [](Directory& d) { mkfifo(d.path("X.BIN").c_str(), 0666); }, "200000", "x.bin\n",
     {.signalNumber = SIGTERM, .signalAfter = "x.bin\r\n"}, "x.bin\r\n*Break*",
     [](Directory& d) { EXPECT_FALSE(d.isRegular("X.BIN")); },
     "SIGTERM ended the run before the image's file was opened"},
    {"a FIFO whose reader takes nothing: a signal ends the blocked write",
     [](Directory& d) {
       mkfifo(d.path("X.BIN").c_str(), 0666);
       // The open for writing succeeds because a read end exists, but 200000 bytes do not fit into
       // a Linux pipe's usual 65536, so the run cannot finish by itself.
       d.reader = std::make_unique<FifoReader>(d.path("X.BIN"), false);
     },
     "200000", "x.bin\n", {.signalNumber = SIGINT, .signalAfter = "Transferring ."}, "*Break*",
     [](Directory&) {}, "a break (Ctrl-C or SIGINT) ended the run: "},
    {"a slow bus: a signal ends the wait for the next bytes", [](Directory&) {},
     "1000000,rate=20000", "x.bin\n", {.signalNumber = SIGHUP, .signalAfter = "Transferring ."},
     "*Break*", [](Directory& d) { EXPECT_EQ(d.file("X.BIN").size() % 2000, 0u); },
     "bytes of the image were kept in "},
};

TEST(HostileEnvironment, TheRunEndsAsTheOperatorExpects) {
  for (const Hostile& c : HOSTILE) {
    SCOPED_TRACE(c.name);
    Directory directory;
    c.prepare(directory);
    const ChildProgram program{QVX_BINARY,
                               {},
                               {"QVX_INTERFACE=sim:image=" + std::string(c.image), "QVX_TIMEOUT=2"},
                               directory.scratch.path};
    const RedirectedRun run = runRedirected(program, c.typed, c.hazards);
    // Reports and breaks also end with exit code 0; the rows are told apart by their output.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    if (*c.hint == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Guards the subtraction below: with 3 bytes of output and the 7 of "*Break*", 3 - 7 would
    // wrap round and substr would throw. A failure here leaves the whole test, so later rows do
    // not run.
    ASSERT_GE(run.out.size(), c.outputEnd.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.outputEnd.size()), c.outputEnd) << run.out;
    if (c.hazards.signalNumber != 0) {
      // A negative time stands for a signal that was not sent; without this line it would pass the
      // upper bound.
      EXPECT_GE(run.endAfterSignal.count(), 0) << "the signal was never sent";
      EXPECT_LT(run.endAfterSignal, END_AFTER_SIGNAL_BOUND);
    }
    c.check(directory);
  }
}

// A name server that takes the query and never answers: in a network and
// mount namespace of the run's own, resolv.conf names an address whose
// packets loopback drops, and allows the resolver half a minute.
struct SilentNameServer {
  const char* name;
  const char* interface;
  RunHazards hazards;
  std::string outputEnd;
};

// A lookup that runs out of time is reported like a setting that cannot be used. This string and
// the next stand above the table because its rows copy them, and objects in one file are
// initialised in order.
const std::string SETTING_REPORT =
    "HP-IB error # 100002  detected on line # 99 \r\n"
    "Error: HPIB: Invalid select code or device address.                    \r\n\r\n\r\n"
    "STOP in line 99 of module CPY-QVX  at address 1F4A:0CB2\r\n";
const std::string BANNER_SHOWN = "version 1.0\r\n";

// Names under .invalid are reserved and belong to no real host. The rows without a signal must end
// by QVX_TIMEOUT alone.
const SilentNameServer SILENT_NAME_SERVER[] = {
    {"VXI-11: the time-out ends the lookup", "vxi11://scope.lab.invalid/gpib0", {}, SETTING_REPORT},
    {"HiSLIP: the time-out ends the lookup", "hislip://scope.lab.invalid", {}, SETTING_REPORT},
    {"VXI-11: a signal ends the lookup", "vxi11://scope.lab.invalid/gpib0",
     {.signalNumber = SIGTERM, .signalAfter = BANNER_SHOWN}, "*Break*"},
    {"HiSLIP: a signal ends the lookup", "hislip://scope.lab.invalid",
     {.signalNumber = SIGINT, .signalAfter = BANNER_SHOWN}, "*Break*"},
};

TEST(HostileEnvironment, ANameServerThatNeverAnswersHoldsNoRunUp) {
  // Making these namespaces needs rights that many machines do not give, so a trial run decides
  // between skipping and testing.
  if (std::system("unshare -n -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot make a network and mount namespace here";
  }
  for (const SilentNameServer& c : SILENT_NAME_SERVER) {
    SCOPED_TRACE(c.name);
    Directory directory;
    // One server, one attempt and 30 s: a run that left the waiting to the resolver would go far
    // past the 10 s allowed below.
    directory.put("resolv.conf", "nameserver 10.9.9.9\noptions timeout:30 attempts:1\n");
    // A new network namespace has its loopback down and no routes. The route makes the query leave
    // without an error, so the resolver waits instead of failing at once. The bind mount finds
    // resolv.conf by its relative name in the run's directory and stays inside the mount
    // namespace. QVX_BINARY arrives as the script's $0, and exec puts it in the shell's place, so
    // a signal to the child reaches the program itself.
    const ChildProgram program{
        "/usr/bin/unshare",
        {"-n", "-m", "sh", "-c",
         "ip link set lo up && ip route add 10.9.9.9/32 dev lo && "
         "mount --bind resolv.conf /etc/resolv.conf && exec \"$0\"",
         QVX_BINARY},
        {"QVX_INTERFACE=" + std::string(c.interface), "QVX_TIMEOUT=1", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
        directory.scratch.path};
    const auto start = std::chrono::steady_clock::now();
    const RedirectedRun run = runRedirected(program, "x.bin\n", c.hazards);
    // QVX_TIMEOUT and a generous margin, far from the resolver's 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ASSERT_GE(run.out.size(), c.outputEnd.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.outputEnd.size()), c.outputEnd) << run.out;
    if (c.hazards.signalNumber != 0) {
      EXPECT_GE(run.endAfterSignal.count(), 0) << "the signal was never sent";
      EXPECT_LT(run.endAfterSignal, END_AFTER_SIGNAL_BOUND);
    } else {
      // The report alone would also fit a malformed setting; this part of the hint shows that it
      // was the lookup that ran out of time.
      EXPECT_NE(run.err.find("(no answer from the name service within the time-out)"),
                std::string::npos) << run.err;
    }
  }
}

}  // namespace
