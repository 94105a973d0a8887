// qvx-sim-server against hostile clients on loopback: whatever one client
// does, the next well-behaved client is served within a second, and a
// whole cpy-qvx run through the server copies the image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "server/rpc_test_client.h"

namespace {

using namespace servertest;

constexpr double SERVED_BOUND_SECONDS = 1;
constexpr size_t IMAGE_SIZE = 4001;
constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr uint32_t VXI11_ABORT = 23;
constexpr uint32_t VXI11_INVALID_LINK = 4;
constexpr uint32_t VXI11_OUT_OF_RESOURCES = 9;
constexpr uint32_t VXI11_LOCKED = 11;
constexpr size_t LINKS_PER_CLIENT = 64;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Text readData(const Reply& reply) { return reply.result.substr(12, reply.word(2)); }

// What the hostile clients of one case hold open until the case ends.
struct Held {
  std::vector<std::unique_ptr<RpcTestClient>> clients;
  std::atomic<bool> stop{false};
  std::thread trickler;

  RpcTestClient& connect(uint16_t port, int receiveBuffer = 0) {
    clients.push_back(std::make_unique<RpcTestClient>(port, receiveBuffer));
    EXPECT_TRUE(clients.back()->connected());
    return *clients.back();
  }
  ~Held() {
    stop = true;
    if (trickler.joinable()) trickler.join();
  }
};

// A link to inst0 on client: its lid and the abort channel's port.
std::pair<uint32_t, uint16_t> linkOn(RpcTestClient& client) {
  const auto link = client.createLink("inst0", SERVED_BOUND_SECONDS);
  EXPECT_TRUE(link && link->word(0) == 0);
  return {link ? link->word(1) : 0, static_cast<uint16_t>(link ? link->word(2) : 0)};
}

// A device_read with nothing to read and no time-out: no answer comes.
void startWaitingRead(RpcTestClient& client, uint32_t lid) {
  ASSERT_TRUE(client.sendCall(CORE_PROGRAM, DEVICE_READ, readArguments(lid, 100, FOR_EVER)));
  EXPECT_FALSE(client.reply(0.2)) << "the read did not wait";
}

std::optional<Reply> abortCall(Held& held, uint16_t abortPort, uint32_t lid) {
  return held.connect(abortPort).call(ABORT_PROGRAM, DEVICE_ABORT, Xdr().word(lid).bytes,
                                      SERVED_BOUND_SECONDS);
}

void halfRecord(uint16_t port, Held& held) {
  held.connect(port).send(Xdr().word(LAST_FRAGMENT | 1000).bytes + "0123456789");
}

void slowBytes(uint16_t port, Held& held) {
  RpcTestClient& client = held.connect(port);
  client.send(Xdr().word(LAST_FRAGMENT | 200000).bytes);
  held.trickler = std::thread([&client, &held] {
    while (!held.stop && client.send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
}

void waitingReadThenAbort(uint16_t port, Held& held) {
  RpcTestClient& reader = held.connect(port);
  const auto [lid, abortPort] = linkOn(reader);
  startWaitingRead(reader, lid);
  const auto aborted = abortCall(held, abortPort, lid);
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->word(0), 0u);
  const auto read = reader.reply(SERVED_BOUND_SECONDS);
  ASSERT_TRUE(read) << "the waiting read did not end";
  EXPECT_EQ(read->word(0), VXI11_ABORT);
}

void waitingReadThenClose(uint16_t port, Held& held) {
  RpcTestClient& reader = held.connect(port);
  const auto [lid, abortPort] = linkOn(reader);
  startWaitingRead(reader, lid);
  reader.close();
  EXPECT_TRUE(waitUntil(
      [&, lid = lid, abortPort = abortPort] {
        const auto aborted = abortCall(held, abortPort, lid);
        return aborted && aborted->word(0) == VXI11_INVALID_LINK;
      },
      SERVED_BOUND_SECONDS))
      << "the closed connection's link lives on";
}

void manyLinks(uint16_t port, Held& held) {
  RpcTestClient& client = held.connect(port);
  size_t made = 0;
  for (int i = 0; i < 300; ++i) {
    const auto link = client.createLink("inst0", SERVED_BOUND_SECONDS);
    ASSERT_TRUE(link);
    if (link->word(0) == 0) ++made;
    else EXPECT_EQ(link->word(0), VXI11_OUT_OF_RESOURCES);
  }
  EXPECT_EQ(made, LINKS_PER_CLIENT);
}

// Asks for many image-sized replies and reads none of them.
void neverReads(uint16_t port, Held& held) {
  RpcTestClient& client = held.connect(port, 4096);
  const uint32_t lid = linkOn(client).first;
  Text calls;
  for (uint32_t i = 0; i < 2000; ++i) {
    calls += callRecord(100 + 2 * i, CORE_PROGRAM, 1, DEVICE_WRITE,
                        writeArguments(lid, "hardcopy start\n"));
    calls += callRecord(101 + 2 * i, CORE_PROGRAM, 1, DEVICE_READ,
                        readArguments(lid, 1 << 20, 1000));
  }
  client.sendNow(calls);
}

void fiveHundredIdleConnections(uint16_t port, Held& held) {
  for (int i = 0; i < 500; ++i) held.connect(port);
}

struct Hostile {
  const char* what;
  std::function<void(uint16_t, Held&)> act;
};

const Hostile HOSTILES[] = {
    {"HalfRecord", halfRecord},
    {"SlowBytes", slowBytes},
    {"WaitingReadThenAbort", waitingReadThenAbort},
    {"WaitingReadThenClose", waitingReadThenClose},
    {"ManyLinksOnOneConnection", manyLinks},
    {"NeverReads", neverReads},
    {"FiveHundredIdleConnections", fiveHundredIdleConnections},
};

// Calls that are not VXI-11 as served: the RPC error reply, or the
// connection closed when the stream cannot be followed.
struct BadCall {
  const char* what;
  Text record;
  std::optional<uint32_t> acceptStat;  // nullopt: the connection closes
};

Text createLinkCall(uint32_t program, uint32_t version, uint32_t procedure, TextView arguments) {
  return callRecord(7, program, version, procedure, arguments);
}

Text withRpcVersion(Text record, char version) {
  record[15] = version;
  return record;
}

Text notACall() {
  Text record = createLinkCall(CORE_PROGRAM, 1, CREATE_LINK, createLinkArguments("inst0"));
  record[11] = 1;  // a reply
  return record;
}

const BadCall BAD_CALLS[] = {
    {"NullProcedure", createLinkCall(CORE_PROGRAM, 1, 0, ""), 0},
    {"AnotherProgram", createLinkCall(0x123456, 1, CREATE_LINK, createLinkArguments("inst0")), 1},
    {"AnotherVersion", createLinkCall(CORE_PROGRAM, 2, CREATE_LINK, createLinkArguments("inst0")), 2},
    {"UnknownProcedure", createLinkCall(CORE_PROGRAM, 1, 99, ""), 3},
    {"TruncatedArguments",
     createLinkCall(CORE_PROGRAM, 1, CREATE_LINK, createLinkArguments("inst0").substr(0, 14)), 4},
    {"HugeName", createLinkCall(CORE_PROGRAM, 1, CREATE_LINK, createLinkArguments(Text(100000, 'n'))), 4},
    {"DataLengthPastTheRecord",
     createLinkCall(CORE_PROGRAM, 1, DEVICE_WRITE, Xdr().word(1).word(0).word(0).word(8).word(0x7FFFFFF0).bytes),
     4},
    {"AnotherRpcVersion",
     withRpcVersion(createLinkCall(CORE_PROGRAM, 1, CREATE_LINK, createLinkArguments("inst0")), 3),
     0xFF},
    {"NotACall", notACall(), std::nullopt},
    {"EmptyRecord", Xdr().word(LAST_FRAGMENT).bytes, std::nullopt},
    {"RecordOf2GiB", Xdr().word(0xFFFFFFF0).bytes + Text(64, '\0'), std::nullopt},
};

struct SimServer : ::testing::Test {
  ServerProcess server{{"--no-portmap", "image=" + std::to_string(IMAGE_SIZE)}};
  ScratchDirectory scratch;

  void SetUp() override { ASSERT_NE(server.port(), 0) << server.problem(); }

  // A client that asks for the identification, served whole within a second.
  void expectAWellBehavedClientServed() {
    const auto start = std::chrono::steady_clock::now();
    RpcTestClient client(server.port());
    const uint32_t lid = linkOn(client).first;
    const auto written = client.call(CORE_PROGRAM, DEVICE_WRITE, writeArguments(lid, "*IDN?\n"),
                                     SERVED_BOUND_SECONDS);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->word(0), 0u);
    const auto read = client.call(CORE_PROGRAM, DEVICE_READ, readArguments(lid, 100, 1000),
                                  SERVED_BOUND_SECONDS);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->word(0), 0u);
    EXPECT_EQ(readData(*read), "QVX,SIMULATED,0,1.0\n");
    EXPECT_LT(secondsSince(start), SERVED_BOUND_SECONDS);
  }

  void expectCpyQvxCopiesTheImage() {
    const std::string setting =
        "QVX_INTERFACE=vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0";
    const RedirectedRun run = runRedirected(
        {QVX_BINARY, {}, {setting, "QVX_TIMEOUT=5", "PATH=/usr/bin:/bin"}, scratch.path},
        "shot.bmp\n");
    EXPECT_NE(run.out.find("Done."), std::string::npos) << run.out << run.err;
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(scratch.path + "/SHOT.BMP", error), IMAGE_SIZE);
  }
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.what; }
void PrintTo(const BadCall& call, std::ostream* out) { *out << call.what; }

struct SimServerWithHostile : SimServer, ::testing::WithParamInterface<Hostile> {};

TEST_P(SimServerWithHostile, StillServesTheNextClientAndAWholeRun) {
  Held held;
  GetParam().act(server.port(), held);
  expectAWellBehavedClientServed();
  expectCpyQvxCopiesTheImage();
}

INSTANTIATE_TEST_SUITE_P(Clients, SimServerWithHostile, ::testing::ValuesIn(HOSTILES),
                         [](const auto& param) { return std::string(param.param.what); });

struct SimServerWithBadCall : SimServer, ::testing::WithParamInterface<BadCall> {};

TEST_P(SimServerWithBadCall, AnswersWithTheRpcErrorOrClosesAndServesTheNext) {
  RpcTestClient client(server.port());
  ASSERT_TRUE(client.send(GetParam().record));
  if (!GetParam().acceptStat) {
    EXPECT_TRUE(client.closedWithin(SERVED_BOUND_SECONDS));
  } else {
    const auto reply = client.reply(SERVED_BOUND_SECONDS);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->acceptStat, *GetParam().acceptStat);
    EXPECT_NE(linkOn(client).first, 0u) << "the connection is out of step";
  }
  expectAWellBehavedClientServed();
}

INSTANTIATE_TEST_SUITE_P(Calls, SimServerWithBadCall, ::testing::ValuesIn(BAD_CALLS),
                         [](const auto& param) { return std::string(param.param.what); });

// Record marking lets a client cut a call into fragments anywhere, even
// inside a word, and send them a byte at a time.
TEST_F(SimServer, ACallInFragmentsIsTheSameCall) {
  const Text whole = callRecord(5, CORE_PROGRAM, 1, CREATE_LINK, createLinkArguments("inst0"));
  const TextView body = TextView(whole).substr(4);
  for (const size_t fragment : {1, 3, 7, 100}) {
    SCOPED_TRACE(fragment);
    RpcTestClient client(server.port());
    for (size_t at = 0; at < body.size(); at += fragment) {
      const TextView piece = body.substr(at, fragment);
      const bool last = at + fragment >= body.size();
      const Text record =
          Xdr().word((last ? LAST_FRAGMENT : 0) | static_cast<uint32_t>(piece.size())).bytes +
          Text(piece);
      for (const char byte : record) ASSERT_TRUE(client.send(TextView(&byte, 1)));
    }
    const auto reply = client.reply(SERVED_BOUND_SECONDS);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->acceptStat, 0u);
    EXPECT_EQ(reply->word(0), 0u);
    EXPECT_NE(linkOn(client).first, 0u) << "the connection is out of step";
  }
}

// A connection that closes takes its links with it, however many cycles.
TEST_F(SimServer, ThousandsOfConnectCyclesLeaveNoLinkBehind) {
  uint16_t abortPort = 0;
  uint32_t lastLid = 0;
  for (int i = 0; i < 2000; ++i) {
    RpcTestClient client(server.port());
    std::tie(lastLid, abortPort) = linkOn(client);
  }
  Held held;
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto aborted = abortCall(held, abortPort, lastLid);
        return aborted && aborted->word(0) == VXI11_INVALID_LINK;
      },
      SERVED_BOUND_SECONDS));
  expectAWellBehavedClientServed();
}

// One client holds the lock; another's device_write waits for it.
struct LockScene {
  Held held;
  RpcTestClient* holder = nullptr;
  uint32_t holderLid = 0;
  uint32_t waiterLid = 0;
  uint16_t abortPort = 0;

  void holderCall(uint32_t procedure) {
    const auto reply =
        holder->call(CORE_PROGRAM, procedure, Xdr().word(holderLid).bytes, SERVED_BOUND_SECONDS);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word(0), 0u);
  }
};

struct LockWait {
  const char* what;
  uint32_t flags;
  uint32_t lockTimeout;
  std::function<void(LockScene&)> free;  // what happens while the write waits
  uint32_t error;                        // the waiting write's
};

void PrintTo(const LockWait& wait, std::ostream* out) { *out << wait.what; }

const LockWait LOCK_WAITS[] = {
    {"DeviceUnlock", FLAG_WAITLOCK | FLAG_END, FOR_EVER,
     [](LockScene& scene) { scene.holderCall(DEVICE_UNLOCK); }, 0},
    {"DestroyLink", FLAG_WAITLOCK | FLAG_END, FOR_EVER,
     [](LockScene& scene) { scene.holderCall(DESTROY_LINK); }, 0},
    {"HolderCloses", FLAG_WAITLOCK | FLAG_END, FOR_EVER,
     [](LockScene& scene) { scene.holder->close(); }, 0},
    {"DeviceAbort", FLAG_WAITLOCK | FLAG_END, FOR_EVER,
     [](LockScene& scene) {
       const auto aborted = abortCall(scene.held, scene.abortPort, scene.waiterLid);
       ASSERT_TRUE(aborted);
       EXPECT_EQ(aborted->word(0), 0u);
     },
     VXI11_ABORT},
    {"LockTimeout", FLAG_WAITLOCK | FLAG_END, 100, [](LockScene&) {}, VXI11_LOCKED},
    {"NoWaitlockFlag", FLAG_END, FOR_EVER, [](LockScene&) {}, VXI11_LOCKED},
};

struct SimServerLockWait : SimServer, ::testing::WithParamInterface<LockWait> {};

TEST_P(SimServerLockWait, EndsAsTheLockHolderOrTheAbortChannelSays) {
  LockScene scene;
  scene.holder = &scene.held.connect(server.port());
  RpcTestClient& waiter = scene.held.connect(server.port());
  scene.holderLid = linkOn(*scene.holder).first;
  std::tie(scene.waiterLid, scene.abortPort) = linkOn(waiter);
  const auto locked = scene.holder->call(CORE_PROGRAM, DEVICE_LOCK,
                                         Xdr().word(scene.holderLid).word(0).word(0).bytes,
                                         SERVED_BOUND_SECONDS);
  ASSERT_TRUE(locked);
  ASSERT_EQ(locked->word(0), 0u);
  ASSERT_TRUE(waiter.sendCall(CORE_PROGRAM, DEVICE_WRITE,
                              writeArguments(scene.waiterLid, "*IDN?\n", 1000, GetParam().flags,
                                             GetParam().lockTimeout)));
  if (GetParam().lockTimeout == FOR_EVER && (GetParam().flags & FLAG_WAITLOCK) != 0) {
    EXPECT_FALSE(waiter.reply(0.2)) << "the write did not wait for the lock";
  }
  GetParam().free(scene);
  const auto written = waiter.reply(SERVED_BOUND_SECONDS);
  ASSERT_TRUE(written) << "the waiting write did not end";
  EXPECT_EQ(written->word(0), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Lock, SimServerLockWait, ::testing::ValuesIn(LOCK_WAITS),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
