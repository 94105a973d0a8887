// qvx-sim-server over HiSLIP: whole cpy-qvx runs through it, hostile
// clients after each of which a well-behaved one is served within a
// second, and a VXI-11 client and a HiSLIP client served at the same time.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "server/hislip_test_client.h"
#include "support/counting_image.h"
#include "support/host_files.h"
#include "support/wait_promise.h"

namespace {

using namespace servertest;
using namespace hislip;

constexpr double SERVED_BOUND_SECONDS = 1;
constexpr size_t IMAGE_SIZE = 4001;
constexpr const char* IDENTIFICATION = "QVX,SIMULATED,0,1.0\n";
constexpr uint64_t SERVER_MAXIMUM = 1 << 20;

// Whether the file holds the first size bytes of the counting image; a
// failure shows the sizes, not the bytes.
void expectImage(const std::string& path, size_t size) {
  const Text file = readHostFile(path);
  EXPECT_EQ(file.size(), size);
  EXPECT_TRUE(file == countingImage(size)) << "the bytes differ";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ServerProcess startServer(const std::string& options) {
  return ServerProcess({"--no-portmap", options});
}

RedirectedRun copyThrough(const std::string& setting, const std::string& directory,
                          const std::string& timeout = "5", const RunHazards& hazards = {}) {
  return runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=" + timeout, "PATH=/usr/bin:/bin"},
       directory},
      "x\n", hazards);
}

// Whole runs, each through a server of its own.
struct RunCase {
  const char* what;
  const char* options;
  const char* timeout;
  bool stopServer;  // once two chunks are in
  const char* out;  // a part of standard output
  size_t kept;      // bytes of the image in the file
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.what; }

const RunCase RUNS[] = {
    {"Normal", "image=4001", "5", false, "Transferring ...\r\nDone.", 4001},
    {"ChunkBoundary", "image=4000", "5", false, "Transferring ..\r\nDone.", 4000},
    {"MessagesLargerThanAChunk", "image=3000001", "5", false, ".\r\nDone.", 3000001},
    {"Stall", "image=9000,stall=5000", "0.5", false, "Transferring ..HP-IB error # 100004", 4000},
    {"ServerStoppedMidTransfer", "image=9000,stall=5000", "5", true,
     "Transferring ..HP-IB error # 100001", 4000},
};

struct SimServerHislipRun : ::testing::TestWithParam<RunCase> {};

TEST_P(SimServerHislipRun, EndsAsItShould) {
  const RunCase& c = GetParam();
  auto server = startServer(c.options);
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  ScratchDirectory scratch;
  RunHazards hazards;
  if (c.stopServer) {
    hazards.signalAfter = "Transferring ..";
    hazards.actAfter = [&server] { EXPECT_TRUE(server.stop()); };
  }
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = copyThrough(server.hislipSetting(), scratch.path, c.timeout, hazards);
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  // A report has its one hint line; a run that is done has none.
  const bool report = std::string_view(c.out).find("HP-IB error") != std::string_view::npos;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), report ? 1 : 0) << run.err;
  EXPECT_EQ(run.exitCode, 0);
  expectImage(scratch.path + "/X", c.kept);
  // The time-out's promise, with room for a busy machine.
  EXPECT_LE(secondsSince(start), std::stod(c.timeout) + WAIT_PROMISE_SECONDS + 2);
}

INSTANTIATE_TEST_SUITE_P(Runs, SimServerHislipRun, ::testing::ValuesIn(RUNS),
                         [](const auto& param) { return std::string(param.param.what); });

// What the hostile clients of one case hold open until the case ends.
struct Held {
  std::vector<std::unique_ptr<HislipTestClient>> clients;
  std::vector<std::unique_ptr<HislipTestSession>> sessions;

  HislipTestClient& connect(uint16_t port) {
    clients.push_back(std::make_unique<HislipTestClient>(port));
    EXPECT_TRUE(clients.back()->connected());
    return *clients.back();
  }
  HislipTestSession& open(uint16_t port, int receiveBuffer = 0) {
    sessions.push_back(std::make_unique<HislipTestSession>(port, SERVED_BOUND_SECONDS, receiveBuffer));
    EXPECT_TRUE(sessions.back()->opened);
    return *sessions.back();
  }
};

void expectFatalAndClosed(HislipTestClient& client, uint8_t code) {
  const auto fatal = client.receive(FATAL_ERROR, SERVED_BOUND_SECONDS);
  ASSERT_TRUE(fatal) << "no FatalError";
  EXPECT_EQ(fatal->header.control, code);
  EXPECT_TRUE(client.closedWithin(SERVED_BOUND_SECONDS));
}

void halfHeader(uint16_t port, Held& held) { held.connect(port).send("HS\x00"); }

void halfPayload(uint16_t port, Held& held) {
  held.connect(port).send(encodeHeader({INITIALIZE, 0, 0, 100}) + "hislip0");
}

void oversizedMessage(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  session.sync.send(encodeHeader({DATA_END, 0, session.nextId, SERVER_MAXIMUM + 1}));
  expectFatalAndClosed(session.sync, FATAL_UNIDENTIFIED);
}

void badPrologue(uint16_t port, Held& held) {
  HislipTestClient& client = held.connect(port);
  Text message = encodeMessage(INITIALIZE, 0, 0, "hislip0");
  message[1] = 'X';
  client.send(message);
  expectFatalAndClosed(client, FATAL_BAD_HEADER);
}

// Asks for many images and reads none of them.
void neverReads(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port, 4096);
  Text messages;
  for (int i = 0; i < 2000; ++i, session.nextId += MESSAGE_ID_STEP)
    messages += encodeMessage(DATA_END, 0, session.nextId, "hardcopy start\n");
  session.sync.sendNow(messages);
}

void asyncWithoutSync(uint16_t port, Held& held) {
  HislipTestClient& client = held.connect(port);
  client.sendMessage(ASYNC_DEVICE_CLEAR, 0, 0);
  expectFatalAndClosed(client, FATAL_INVALID_INITIALIZATION);
}

void wrongSessionId(uint16_t port, Held& held) {
  HislipTestClient& client = held.connect(port);
  client.sendMessage(ASYNC_INITIALIZE, 0, 0xBEEF);
  expectFatalAndClosed(client, FATAL_INVALID_INITIALIZATION);
}

void secondAsyncChannel(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  HislipTestClient& second = held.connect(port);
  second.sendMessage(ASYNC_INITIALIZE, 0, session.id);
  expectFatalAndClosed(second, FATAL_INVALID_INITIALIZATION);
}

void unknownSubAddress(uint16_t port, Held& held) {
  // "hislip0" in any case is known, but 0x10 is not "0" in another case.
  for (const char* name : {"inst0", "hislip\x10"}) {
    HislipTestClient& client = held.connect(port);
    client.sendMessage(INITIALIZE, 0, initializeParameter(PROTOCOL_1_0, 0), name);
    expectFatalAndClosed(client, FATAL_INVALID_INITIALIZATION);
  }
}

// A command without an answer leaves the session's response waiting on the
// instrument.
void waitingRead(HislipTestSession& session) {
  ASSERT_TRUE(session.sync.sendMessage(DATA_END, 0, session.nextId, "*CLS\n"));
  session.nextId += MESSAGE_ID_STEP;
  EXPECT_FALSE(session.sync.receive(0.2)) << "the read did not wait";
}

void waitingReadThenDeviceClear(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  waitingRead(session);
  session.async.sendMessage(ASYNC_DEVICE_CLEAR, 0, 0);
  ASSERT_TRUE(session.async.receive(ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, SERVED_BOUND_SECONDS));
  session.sync.sendMessage(DEVICE_CLEAR_COMPLETE, 0, 0);
  ASSERT_TRUE(session.sync.receive(DEVICE_CLEAR_ACKNOWLEDGE, SERVED_BOUND_SECONDS));
  session.nextId = FIRST_MESSAGE_ID;
  EXPECT_EQ(session.query("*IDN?\n", SERVED_BOUND_SECONDS), IDENTIFICATION);
}

void waitingReadThenRemoteLocal(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  waitingRead(session);
  session.async.sendMessage(ASYNC_REMOTE_LOCAL_CONTROL, REN_ENABLE, 0);
  EXPECT_TRUE(session.async.receive(ASYNC_REMOTE_LOCAL_RESPONSE, SERVED_BOUND_SECONDS));
}

void waitingReadThenNextQuery(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  waitingRead(session);
  EXPECT_EQ(session.query("*IDN?\n", SERVED_BOUND_SECONDS), IDENTIFICATION);
}

void waitingReadThenClose(uint16_t port, Held& held) {
  HislipTestSession& session = held.open(port);
  waitingRead(session);
  session.sync.close();
  session.async.close();
}

void fiveHundredIdleConnections(uint16_t port, Held& held) {
  for (int i = 0; i < 500; ++i) held.connect(port);
}

struct Hostile {
  const char* what;
  std::function<void(uint16_t, Held&)> act;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.what; }

const Hostile HOSTILES[] = {
    {"HalfHeader", halfHeader},
    {"HalfPayload", halfPayload},
    {"OversizedMessage", oversizedMessage},
    {"BadPrologue", badPrologue},
    {"NeverReads", neverReads},
    {"AsyncChannelWithoutSync", asyncWithoutSync},
    {"WrongSessionId", wrongSessionId},
    {"SecondAsyncChannel", secondAsyncChannel},
    {"UnknownSubAddress", unknownSubAddress},
    {"WaitingReadThenDeviceClear", waitingReadThenDeviceClear},
    {"WaitingReadThenRemoteLocal", waitingReadThenRemoteLocal},
    {"WaitingReadThenNextQuery", waitingReadThenNextQuery},
    {"WaitingReadThenClose", waitingReadThenClose},
    {"FiveHundredIdleConnections", fiveHundredIdleConnections},
};

struct SimServerHislip : ::testing::TestWithParam<Hostile> {
  ServerProcess server = startServer("image=" + std::to_string(IMAGE_SIZE));
  ScratchDirectory scratch;

  void SetUp() override { ASSERT_NE(server.hislipPort(), 0) << server.problem(); }
};

TEST_P(SimServerHislip, StillServesTheNextClientAndAWholeRun) {
  Held held;
  GetParam().act(server.hislipPort(), held);
  const auto start = std::chrono::steady_clock::now();
  HislipTestSession next(server.hislipPort(), SERVED_BOUND_SECONDS);
  ASSERT_TRUE(next.opened);
  EXPECT_EQ(next.query("*IDN?\n", SERVED_BOUND_SECONDS), IDENTIFICATION);
  EXPECT_LT(secondsSince(start), SERVED_BOUND_SECONDS);
  const RedirectedRun run = copyThrough(server.hislipSetting(), scratch.path);
  EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out << run.err;
  expectImage(scratch.path + "/X", IMAGE_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Clients, SimServerHislip, ::testing::ValuesIn(HOSTILES),
                         [](const auto& param) { return std::string(param.param.what); });

// An image larger than the sockets' buffers hold in small messages, so
// that the server is still sending when the client speaks.
constexpr size_t SESSION_IMAGE_SIZE = 3000000;

struct SimServerHislipSession : ::testing::Test {
  ServerProcess server = startServer("image=" + std::to_string(SESSION_IMAGE_SIZE));
  std::unique_ptr<HislipTestSession> session;

  void SetUp() override {
    ASSERT_NE(server.hislipPort(), 0) << server.problem();
    session = std::make_unique<HislipTestSession>(server.hislipPort(), SERVED_BOUND_SECONDS);
    ASSERT_TRUE(session->opened);
  }

  void announceMaximum(uint64_t size) {
    session->async.sendMessage(ASYNC_MAXIMUM_MESSAGE_SIZE, 0, 0, encodeSize(size));
    const auto answer = session->async.receive(ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, SERVED_BOUND_SECONDS);
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeSize(answer->payload), SERVER_MAXIMUM);
  }
};

TEST_F(SimServerHislipSession, KeepsToTheClientsMaximumMessageSize) {
  announceMaximum(100);
  ASSERT_TRUE(session->sync.sendMessage(DATA_END, 0, session->nextId, "hardcopy start\n"));
  Text image;
  for (bool end = false; !end;) {
    const auto message = session->sync.receive(SERVED_BOUND_SECONDS);
    ASSERT_TRUE(message);
    ASSERT_LE(message->payload.size(), 100u);
    EXPECT_EQ(message->header.parameter, session->nextId);
    end = message->header.type == DATA_END;
    image += message->payload;
  }
  EXPECT_TRUE(image == countingImage(SESSION_IMAGE_SIZE));
}

// A client that takes no payload at all gets Error "message too large"
// for a response, not a wait for ever; a command without an answer gets
// nothing, and the session goes on.
TEST_F(SimServerHislipSession, AMaximumMessageSizeOfZeroGetsAnErrorForAResponse) {
  announceMaximum(0);
  ASSERT_TRUE(session->sync.sendMessage(DATA_END, 0, session->nextId, "*CLS\n"));
  session->nextId += MESSAGE_ID_STEP;
  ASSERT_TRUE(session->sync.sendMessage(DATA_END, 0, session->nextId, "*IDN?\n"));
  const auto error = session->sync.receive(SERVED_BOUND_SECONDS);
  ASSERT_TRUE(error) << "no answer";
  EXPECT_EQ(error->header.type, ERROR);
  EXPECT_EQ(error->header.control, ERROR_TOO_LARGE);
  session->nextId += MESSAGE_ID_STEP;
  announceMaximum(100);
  EXPECT_EQ(session->query("*IDN?\n", SERVED_BOUND_SECONDS), IDENTIFICATION);
}

// A new message before the response was read whole ends it: Interrupted on
// the synchronous channel after the stale data, AsyncInterrupted on the
// other, then the new message's answer.
TEST_F(SimServerHislipSession, ANewMessageInterruptsTheResponse) {
  announceMaximum(100);
  const uint32_t imageId = session->nextId;
  ASSERT_TRUE(session->sync.sendMessage(DATA_END, 0, imageId, "hardcopy start\n"));
  ASSERT_TRUE(session->sync.receive(DATA, SERVED_BOUND_SECONDS));
  session->nextId += MESSAGE_ID_STEP;
  ASSERT_TRUE(session->sync.sendMessage(DATA_END, 0, session->nextId, "*IDN?\n"));
  std::optional<Message> message;
  do {
    message = session->sync.receive(SERVED_BOUND_SECONDS);
    ASSERT_TRUE(message);
  } while (message->header.type == DATA && message->header.parameter == imageId);
  EXPECT_EQ(message->header.type, INTERRUPTED);
  const auto asyncNotice = session->async.receive(ASYNC_INTERRUPTED, SERVED_BOUND_SECONDS);
  EXPECT_TRUE(asyncNotice);
  const auto answer = session->sync.receive(DATA_END, SERVED_BOUND_SECONDS);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, IDENTIFICATION);
}

// Messages the session does not serve get Error, and the session goes on.
struct Refused {
  const char* what;
  bool async;
  uint8_t type;
  uint8_t errorCode;
};

void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.what; }

const Refused REFUSED[] = {
    {"UnknownTypeOnSync", false, 99, ERROR_UNRECOGNIZED_TYPE},
    {"UnknownTypeOnAsync", true, 99, ERROR_UNRECOGNIZED_TYPE},
    {"AsyncLock", true, ASYNC_LOCK, ERROR_UNIDENTIFIED},
};

struct SimServerHislipRefuses : SimServerHislipSession, ::testing::WithParamInterface<Refused> {};

TEST_P(SimServerHislipRefuses, WithErrorAndGoesOn) {
  HislipTestClient& channel = GetParam().async ? session->async : session->sync;
  ASSERT_TRUE(channel.sendMessage(GetParam().type, 1, 1000));
  const auto error = channel.receive(ERROR, SERVED_BOUND_SECONDS);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->header.control, GetParam().errorCode);
  EXPECT_EQ(session->query("*IDN?\n", SERVED_BOUND_SECONDS), IDENTIFICATION);
}

INSTANTIATE_TEST_SUITE_P(Messages, SimServerHislipRefuses, ::testing::ValuesIn(REFUSED),
                         [](const auto& param) { return std::string(param.param.what); });

// Schemes, sub-addresses and link names in any case, as VISA takes them;
// the client sends each name as written.
TEST(SimServerNames, InAnyCaseReachTheInstrument) {
  auto server = startServer("image=4001");
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  const std::string hislip = std::to_string(server.hislipPort());
  const std::string vxi11 = std::to_string(server.port());
  const std::string settings[] = {
      "TCPIP::127.0.0.1::HISLIP0," + hislip + "::INSTR",
      "tcpip0::127.0.0.1::HiSLIP0," + hislip + "::instr",
      "HISLIP://127.0.0.1:" + hislip + "/HiSLIP0",
      "VXI11://127.0.0.1:" + vxi11 + "/INST0",
      "Vxi11://127.0.0.1:" + vxi11 + "/GPIB0",
  };
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    ScratchDirectory scratch;
    const RedirectedRun run = copyThrough(setting, scratch.path);
    EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    expectImage(scratch.path + "/X", 4001);
  }
}

// Each client has an instrument of its own, whichever protocol it speaks.
TEST(SimServerBothProtocols, ServeTheirClientsAtTheSameTime) {
  constexpr size_t LARGE_IMAGE = 3000000;
  auto server = startServer("image=" + std::to_string(LARGE_IMAGE));
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  ScratchDirectory vxi11Directory;
  ScratchDirectory hislipDirectory;
  RedirectedRun vxi11Run;
  std::thread vxi11([&] {
    vxi11Run = copyThrough("vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0",
                           vxi11Directory.path, "10");
  });
  RedirectedRun hislipRun = copyThrough(server.hislipSetting(), hislipDirectory.path, "10");
  vxi11.join();
  for (const RedirectedRun* run : {&vxi11Run, &hislipRun}) {
    EXPECT_NE(run->out.find("Done."), std::string::npos) << run->out << run->err;
    EXPECT_EQ(run->err, "");
  }
  expectImage(vxi11Directory.path + "/X", LARGE_IMAGE);
  expectImage(hislipDirectory.path + "/X", LARGE_IMAGE);
}

}  // namespace
