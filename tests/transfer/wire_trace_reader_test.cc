// A wire trace that does not take its lines never holds the copy back: a
// FIFO that no process reads cannot be opened (one hint line, the run goes
// on untraced), and one whose reader never reads stops the trace after a
// short wait (one hint line, the copy goes on). Either way a large image
// over VXI-11 and HiSLIP, with a time-out of a second, ends "Done." with
// the whole image in its file, as it would without a trace; so does the
// simulated bus's own trace (sim:trace=).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "support/full_pipe.h"
#include "support/host_files.h"

namespace {

constexpr size_t IMAGE_BYTES = 3000000;

enum class Reader {
  NONE,         // no process has the FIFO open for reading
  NEVER_READS,  // a process holds it open for reading and never reads
  FULL,         // the same, with the pipe full already (earlier lines unread)
};

struct ReaderCase {
  const char* name;
  Reader reader;
  bool hislip;
  const char* words;  // of the one hint line about the trace
};

constexpr const char* NO_READER =
    "cannot append the wire trace there (a FIFO that no process reads)";
constexpr const char* STOPPED = "lines: it does not take them fast enough";

// VXI-11 goes through the gateway's link, whose reads of 2000 bytes each
// trace a line: enough to fill a pipe. A HiSLIP run traces too few lines
// (one for each message of up to 1 MiB), as a LAN instrument's reads ahead
// of 64 KiB would: its reader that never reads is met with the pipe full.
const ReaderCase CASES[] = {
    {"noReader_vxi11", Reader::NONE, false, NO_READER},
    {"noReader_hislip", Reader::NONE, true, NO_READER},
    {"readerThatNeverReads_vxi11", Reader::NEVER_READS, false, STOPPED},
    {"readerThatNeverReads_hislip", Reader::FULL, true, STOPPED},
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

struct TraceReader : ::testing::TestWithParam<ReaderCase> {
  ScratchDirectory scratch;
  std::string fifo() const { return scratch.path + "/wire.trace"; }
};

// Fills the pipe of a FIFO that is open for reading.
void fillFifo(const std::string& fifo) {
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  fillPipe(writer);
  close(writer);
}

// Byte i of the simulated image is i mod 256.
bool isWholeImage(const Text& file) {
  if (file.size() != IMAGE_BYTES) return false;
  for (size_t i = 0; i < file.size(); ++i)
    if (static_cast<unsigned char>(file[i]) != i % 256) return false;
  return true;
}

TEST_P(TraceReader, NeverHoldsTheCopyBack) {
  const ReaderCase& c = GetParam();
  ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);
  // Opened for reading without waiting for a writer; never read from.
  const int held = c.reader != Reader::NONE ? open(fifo().c_str(), O_RDONLY | O_NONBLOCK) : -1;
  ASSERT_EQ(held >= 0, c.reader != Reader::NONE);
  if (c.reader == Reader::FULL) fillFifo(fifo());
  ServerProcess server({"--no-portmap", "image=" + std::to_string(IMAGE_BYTES)});
  ASSERT_NE(server.port(), 0) << server.problem();
  const std::string setting = c.hislip ? server.hislipSetting()
                                           : "vxi11://127.0.0.1:" +
                                                 std::to_string(server.port()) + "/gpib0";
  const RedirectedRun run =
      runRedirected({QVX_BINARY,
                     {},
                     {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=1", "QVX_TRACE=" + fifo(),
                      "PATH=/usr/bin:/bin"},
                     scratch.path},
                    "shot.bmp\n", std::chrono::seconds(15));
  if (held >= 0) close(held);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(isWholeImage(readHostFile(scratch.path + "/SHOT.BMP")));
}

// The simulated bus's trace keeps the same rule: a line for each byte of a
// large image fills the pipe of a reader that never reads; the trace stops
// with one hint line, and the copy goes on.
TEST(SimBusTrace, AReaderThatNeverReadsStopsTheTraceNotTheCopy) {
  ScratchDirectory scratch;
  const std::string fifo = scratch.path + "/bus.trace";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const RedirectedRun run = runRedirected(
      {QVX_BINARY,
       {},
       {"QVX_INTERFACE=sim:trace=" + fifo + ",image=" + std::to_string(IMAGE_BYTES),
        "QVX_TIMEOUT=1", "PATH=/usr/bin:/bin"},
       scratch.path},
      "shot.bmp\n", std::chrono::seconds(15));
  close(held);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("the bus trace at " + fifo + " stopped after "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(STOPPED), std::string::npos) << run.err;
  EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(isWholeImage(readHostFile(scratch.path + "/SHOT.BMP")));
}

INSTANTIATE_TEST_SUITE_P(Fifos, TraceReader, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ReaderCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
