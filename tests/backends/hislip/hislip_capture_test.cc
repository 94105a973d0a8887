// A loopback HiSLIP session of the real program, captured and decoded by
// tshark: an independent decoder sees every message where this client and
// the test server put it, the types in order and the client's message ids.
// One dumpcap, started and ended here, hands the packets over a pipe, and
// tshark reads them from a file in a scratch directory: no process and no
// file outlives the test. Skipped where dumpcap or tshark is not installed or
// may not capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "hislip_fixture.h"
#include "server/loopback_client.h"
#include "support/host_files.h"

namespace {

using namespace hisliptest;

constexpr const char* DUMPCAP = "/usr/bin/dumpcap";
constexpr const char* TSHARK = "/usr/bin/tshark";
constexpr double START_BOUND_SECONDS = 15;
constexpr double DECODE_BOUND_SECONDS = 15;

// dumpcap capturing the packets of one loopback port, until it is
// destroyed, into a pipe (which it writes at every packet); tshark decodes
// what came so far from a file in directory.
class Capture {
 public:
  Capture(uint16_t port, const std::string& directory)
      : port_(std::to_string(port)),
        directory_(directory),
        dumpcap_({"/bin/sh", "-c",
                  "TMPDIR=\"$1\" exec " + std::string(DUMPCAP) +
                      " -q -i lo -f \"tcp port $2\" -w - 2>\"$1/said\"",
                  "sh", directory, port_}) {}

  // True once it captures: it said so, and a connection made to the port
  // since shows in what it hands over. False when it cannot (its reason in
  // said()).
  bool started() {
    const bool said = waitUntil(
        [&] { return this->said().find("Capturing on") != std::string::npos; },
        START_BOUND_SECONDS);
    return said && waitUntil(
                       [&] {
                         servertest::LoopbackClient probe(static_cast<uint16_t>(std::stoi(port_)));
                         return !decode({"-e", "frame.number"}).empty();
                       },
                       START_BOUND_SECONDS);
  }
  std::string said() const { return readHostFile(directory_ + "/said"); }

  // One line a HiSLIP message, its type and id, once there are count.
  bool decoded(size_t count, std::string& lines) {
    return waitUntil(
        [&] {
          lines = decode({"-d", "tcp.port==" + port_ + ",hislip", "-Y", "hislip", "-e",
                          "hislip.messagetype", "-e", "hislip.msgpara.messageid"});
          return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) >= count;
        },
        DECODE_BOUND_SECONDS);
  }

 private:
  // tshark's fields of the packets that came so far, a line each.
  std::string decode(const std::vector<std::string>& fields) {
    while (dumpcap_.readOutput(packets_, 0, false)) {
    }
    const std::string file = directory_ + "/session.pcapng";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << packets_;
    std::vector<std::string> command = {TSHARK, "-r", file, "-T", "fields"};
    command.insert(command.end(), fields.begin(), fields.end());
    std::string lines;
    runToEnd(command, lines, DECODE_BOUND_SECONDS);
    return lines;
  }

  std::string port_;
  std::string directory_;
  std::string packets_;
  ChildProcess dumpcap_;  // ended (SIGTERM, awaited) when destroyed
};

TEST(HislipCapture, TsharkDecodesTheSessionAsSent) {
  if (access(DUMPCAP, X_OK) != 0 || access(TSHARK, X_OK) != 0)
    GTEST_SKIP() << "dumpcap or tshark is not installed";
  auto server = startServer("image=5000");
  ScratchDirectory scratch;
  Capture capture(server->port(), scratch.path);
  if (!capture.started()) GTEST_SKIP() << "cannot capture on loopback: " << capture.said();
  ScratchDirectory run;
  const RedirectedRun result =
      runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=" + server->setting()}, run.path}, "x\n");
  ASSERT_NE(result.out.find("Done."), std::string::npos) << result.out;
  const char* const expected[] = {
      "0x00\t",           "0x01\t", "0x11\t", "0x12\t", "0x0f\t", "0x10\t",
      "0x0a\t0xfffffefe", "0x0b\t", "0x13\t", "0x17\t", "0x08\t", "0x09\t",
      "0x07\t0xffffff00", "0x07\t0xffffff00", "0x07\t0xffffff02", "0x07\t0xffffff02",
  };
  std::string lines;
  ASSERT_TRUE(capture.decoded(std::size(expected), lines)) << lines << capture.said();
  std::istringstream decoded(lines);
  for (const char* want : expected) {
    std::string line;
    std::getline(decoded, line);
    EXPECT_EQ(line, want);
  }
}

}  // namespace
