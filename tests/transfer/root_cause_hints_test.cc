// The hint of a run that a network peer ended names what the peer did, on
// every network back end alike: a server that closes the connection in the
// middle of the image (killed, or closing on its own), each VXI-11 error
// that a read gets, a reply with more data than asked for, a reply to
// another call. VXI-11 runs go through a gateway (gpib0) and a LAN
// instrument (inst0). Beside them, an instrument that sends too slowly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backends/vxi11/fake_gateway.h"
#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"

namespace {

using namespace vxi11test;

enum class Peer { FAKE_GPIB0, FAKE_INST0, SERVER_GPIB0, SERVER_INST0, SERVER_HISLIP };

struct RootCause {
  const char* what;
  Peer peer;
  FakeReply readEnding;  // what the fake answers once 4000 bytes of the image went
  std::vector<std::string> hint;  // parts of the one line, in order
};

void PrintTo(const RootCause& c, std::ostream* out) { *out << c.what; }

const char* const FAILED = "cpy-qvx: HP-IB error 100001: ";
const char* const CHUNK = "while waiting for a chunk of the image after its first 4000 bytes";

Text readResult(uint32_t error, TextView data = {}) { return fakeReadResult(error, 0, data); }

FakeReply answer(Text result) { return {FakeReply::RESULT, std::move(result)}; }

FakeReply otherXid() {
  FakeReply reply = answer(readResult(0, "x"));
  reply.wrongXid = true;
  return reply;
}

std::vector<std::string> serverAnswered(const char* error) {
  return {FAILED, std::string("the server answered VXI-11 error ") + error + " " + CHUNK};
}

const RootCause CASES[] = {
    // The killed server's connection ends in a close or a reset, as its
    // kernel takes it down; either is named.
    {"Vxi11ServerKilled/gpib0", Peer::SERVER_GPIB0, {},
     {FAILED, "the interface failed " + std::string(CHUNK), ": device_read failed: ",
      "; check the connection"}},
    {"Vxi11ServerKilled/inst0", Peer::SERVER_INST0, {},
     {FAILED, "the interface failed " + std::string(CHUNK), ": device_read failed: ",
      "; check the connection"}},
    {"HislipServerKilled", Peer::SERVER_HISLIP, {},
     {FAILED, CHUNK, ": the server closed the connection; check the connection"}},
    {"ConnectionClosed/gpib0", Peer::FAKE_GPIB0, {FakeReply::CLOSE, ""},
     {FAILED, ": device_read failed: connection closed by the server;"}},
    {"ConnectionClosed/inst0", Peer::FAKE_INST0, {FakeReply::CLOSE, ""},
     {FAILED, ": device_read failed: connection closed by the server;"}},
    {"InvalidLink/gpib0", Peer::FAKE_GPIB0, answer(readResult(4)),
     serverAnswered("4, invalid link identifier")},
    {"ParameterError/inst0", Peer::FAKE_INST0, answer(readResult(5)),
     serverAnswered("5, parameter error")},
    {"Locked/gpib0", Peer::FAKE_GPIB0, answer(readResult(11)),
     serverAnswered("11, device locked by another link")},
    {"Abort/inst0", Peer::FAKE_INST0, answer(readResult(23)), serverAnswered("23, abort")},
    {"Abort/gpib0", Peer::FAKE_GPIB0, answer(readResult(23)), serverAnswered("23, abort")},
    {"OutOfResources/gpib0", Peer::FAKE_GPIB0, answer(readResult(9)),
     serverAnswered("9, out of resources")},
    {"MoreThanAsked/gpib0", Peer::FAKE_GPIB0, answer(readResult(0, Text(2001, 'x'))),
     {FAILED, ": device_read failed: a reply of 2001 bytes, more than the 2000 asked for;"}},
    {"AnotherCall/gpib0", Peer::FAKE_GPIB0, otherXid(),
     {FAILED, ": device_read failed: a reply to another call;"}},
    {"AnotherCall/inst0", Peer::FAKE_INST0, otherXid(),
     {FAILED, ": device_read failed: a reply to another call;"}},
};

bool throughServer(Peer peer) {
  return peer == Peer::SERVER_GPIB0 || peer == Peer::SERVER_INST0 || peer == Peer::SERVER_HISLIP;
}

std::string linkOf(Peer peer) {
  return peer == Peer::FAKE_INST0 || peer == Peer::SERVER_INST0 ? "inst0" : "gpib0";
}

RedirectedRun runAgainst(const std::string& setting, const std::string& directory,
                         const RunHazards& hazards = {}) {
  return runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=5",
                                         "PATH=/usr/bin:/bin"}, directory},
                       "x\n", hazards);
}

// Through qvx-sim-server, stopped once the first two chunks are in.
RedirectedRun runKilled(Peer peer, const std::string& directory) {
  ServerProcess server({"--no-portmap", "image=9000,stall=5000"});
  EXPECT_NE(server.port(), 0) << server.problem();
  RunHazards hazards;
  hazards.signalAfter = "Transferring ..";
  hazards.actAfter = [&server] { EXPECT_TRUE(server.stop()); };
  const std::string setting =
      peer == Peer::SERVER_HISLIP
          ? server.hislipSetting()
          : "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/" + linkOf(peer);
  return runAgainst(setting, directory, hazards);
}

RedirectedRun runFake(const RootCause& c, const std::string& directory) {
  FakeVxi11Server fake(fakeGatewayScript({9000, 4000, c.readEnding}));
  return runAgainst("vxi11://127.0.0.1:" + std::to_string(fake.port()) + "/" + linkOf(c.peer),
                    directory);
}

struct RootCauseHint : ::testing::TestWithParam<RootCause> {};

TEST_P(RootCauseHint, NamesWhatThePeerDid) {
  const RootCause& c = GetParam();
  ScratchDirectory scratch;
  const RedirectedRun run =
      throughServer(c.peer) ? runKilled(c.peer, scratch.path) : runFake(c, scratch.path);
  EXPECT_NE(run.out.find("Transferring ..HP-IB error # 10000"), std::string::npos) << run.out;
  ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  size_t at = 0;
  for (const std::string& part : c.hint) {
    at = run.err.find(part, at);
    ASSERT_NE(at, std::string::npos) << "\"" << part << "\" in order in " << run.err;
    at += part.size();
  }
  EXPECT_EQ(run.err.find("no answer within"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Peers, RootCauseHint, ::testing::ValuesIn(CASES),
                         [](const auto& param) {
                           std::string name = param.param.what;
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

// An instrument that still sends, only too slowly for the time-out, is not
// one that stopped: the hint says how few bytes came in the wait; one that
// stopped is still said to have stopped. One test a row, so that the rows'
// waits run side by side.
struct SlowCase {
  const char* what;
  const char* options;
  Peer peer;
  const char* hint;
  const char* then;  // after it
};

constexpr const char* SLOW = "HP-IB error 100004: the instrument sent only ";
constexpr const char* SLOW_THEN =
    " bytes within 1 s while waiting for the first chunk of the image";
constexpr const char* STOPPED =
    "HP-IB error 100004: the instrument stopped sending after 5000 bytes of the image";
constexpr const char* STOPPED_THEN = ": no more came within 1 s while waiting for a chunk";

const SlowCase SLOW_CASES[] = {
    {"slow_gpib0", "image=9000,rate=100", Peer::SERVER_GPIB0, SLOW, SLOW_THEN},
    {"slow_inst0", "image=9000,rate=100", Peer::SERVER_INST0, SLOW, SLOW_THEN},
    {"slow_hislip", "image=9000,rate=100", Peer::SERVER_HISLIP, SLOW, SLOW_THEN},
    {"stopped_inst0", "image=9000,stall=5000", Peer::SERVER_INST0, STOPPED, STOPPED_THEN},
    {"stopped_hislip", "image=9000,stall=5000", Peer::SERVER_HISLIP, STOPPED, STOPPED_THEN},
};

struct SlowInstrumentHint : ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowInstrumentHint, IsNotAStoppedInstrument) {
  const SlowCase& c = GetParam();
  ServerProcess server({"--no-portmap", c.options});
  ASSERT_NE(server.port(), 0) << server.problem();
  ScratchDirectory scratch;
  const std::string setting =
      c.peer == Peer::SERVER_HISLIP
          ? server.hislipSetting()
          : "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/" + linkOf(c.peer);
  const RedirectedRun run = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=1", "PATH=/usr/bin:/bin"},
       scratch.path},
      "x\n");
  const size_t at = run.err.find(c.hint);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.then, at), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Peers, SlowInstrumentHint, ::testing::ValuesIn(SLOW_CASES),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
