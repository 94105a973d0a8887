// qvx-sim-server at its descriptor ceiling (a soft limit of 32 and a hard
// one of 64): it serves as many connections as its limit leaves room for,
// refuses the rest at once, and goes on serving after a burst of more
// connections than it can hold, however they come and go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "server/connection.h"
#include "server/hislip_test_client.h"
#include "server/rpc_test_client.h"
#include "support/host_files.h"

namespace {

using namespace servertest;
using namespace hislip;

constexpr int HARD_LIMIT = 64;
constexpr double SERVED_BOUND_SECONDS = 1;
constexpr double RECOVERY_BOUND_SECONDS = 10;
constexpr size_t IMAGE_SIZE = 4001;
constexpr int NULL_PROCEDURE = 0;

// The server with its standard error in errorPath: a sanitizer's report
// is written there as it is found, even when the server is stopped before
// the report has ended it.
ServerProcess startAtTheCeiling(const std::string& errorPath) {
  return ServerProcess(
      {"--no-portmap", "image=" + std::to_string(IMAGE_SIZE)},
      {"/bin/sh", "-c", "exec /usr/bin/prlimit --nofile=32:64 \"$@\" 2>\"$0\"", errorPath});
}

bool sendInitialize(HislipTestClient& client) {
  return client.sendMessage(INITIALIZE, 0, initializeParameter(PROTOCOL_1_0, 0), "hislip0");
}

// The server raises its limit to 64 and serves as many sessions as that
// leaves room for beside its own few descriptors (standard streams,
// listeners, one held back, a handful kept free), at one descriptor a
// connection, and more in a checked build; a connection beyond them is
// closed at once, and once a session ends the next is served.
TEST(SimServerCeiling, RefusesAConnectionBeyondTheDescriptorLimitAtOnce) {
  ServerProcess server({"--no-portmap"}, {"/usr/bin/prlimit", "--nofile=32:64"});
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  std::vector<std::unique_ptr<HislipTestClient>> served;
  int refused = 0;
  // Whether a new client's Initialize is answered; false when it is closed.
  const auto serveOne = [&] {
    auto client = std::make_unique<HislipTestClient>(server.hislipPort());
    sendInitialize(*client);
    const auto answer = client->receive(SERVED_BOUND_SECONDS);
    if (!answer) {
      EXPECT_TRUE(client->closedWithin(SERVED_BOUND_SECONDS));
      return false;
    }
    EXPECT_EQ(answer->header.type, INITIALIZE_RESPONSE);
    served.push_back(std::move(client));
    return true;
  };
  for (int i = 0; i < HARD_LIMIT + 10; ++i) refused += serveOne() ? 0 : 1;
  // Plainly built, more than the 32 of the soft limit would leave.
  EXPECT_GE(served.size(), static_cast<size_t>((HARD_LIMIT - 16) / (1 + THREAD_CHECK_DESCRIPTORS)));
  EXPECT_GE(refused, 10);
  served.resize(served.size() - 3);
  EXPECT_TRUE(waitUntil(serveOne, SERVED_BOUND_SECONDS));
}

// A burst of connections, twice the limit, all open at once and closed at
// once; each either sends nothing or opens its channel.
struct BurstCase {
  const char* what;
  bool hislip;
  bool opens;
};

// The connection of one client of the burst, on the protocol's port.
struct BurstClient {
  std::unique_ptr<HislipTestClient> hislip;
  std::unique_ptr<RpcTestClient> vxi11;

  BurstClient(const BurstCase& burst, const ServerProcess& server) {
    if (burst.hislip)
      hislip = std::make_unique<HislipTestClient>(server.hislipPort());
    else
      vxi11 = std::make_unique<RpcTestClient>(server.port());
  }
  bool sendOpening() {
    return hislip ? sendInitialize(*hislip) : vxi11->sendCall(CORE_PROGRAM, NULL_PROCEDURE, {});
  }
  // Whether the opening was answered, or else the connection closed.
  bool answeredOrClosed() {
    if (hislip) return hislip->receive(SERVED_BOUND_SECONDS) || hislip->closedWithin(SERVED_BOUND_SECONDS);
    return vxi11->reply(SERVED_BOUND_SECONDS) || vxi11->closedWithin(SERVED_BOUND_SECONDS);
  }
};

class SimServerCeilingBurst : public ::testing::TestWithParam<BurstCase> {};

// A well-behaved client's whole run through the protocol, as cpy-qvx makes it.
bool wholeRunThrough(const std::string& setting) {
  ScratchDirectory scratch;
  const RedirectedRun run = runRedirected(
      {QVX_BINARY, {}, {"QVX_INTERFACE=" + setting, "QVX_TIMEOUT=5", "PATH=/usr/bin:/bin"},
       scratch.path},
      "x\n");
  return run.out.find("Done.") != std::string::npos;
}

TEST_P(SimServerCeilingBurst, LeavesTheServerServing) {
  const BurstCase& burst = GetParam();
  ScratchDirectory scratch;
  const std::string errorPath = scratch.path + "/stderr";
  ServerProcess server = startAtTheCeiling(errorPath);
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  std::vector<BurstClient> clients;
  for (int i = 0; i < 2 * HARD_LIMIT; ++i) {
    clients.emplace_back(burst, server);
    if (burst.opens) clients.back().sendOpening();
  }
  // The last one's answer (or its closing) comes once the server has
  // taken every earlier connection from the queue.
  clients.emplace_back(burst, server);
  clients.back().sendOpening();
  for (BurstClient& client : clients) {
    const bool opened = burst.opens || &client == &clients.back();
    EXPECT_TRUE(!opened || client.answeredOrClosed());
  }
  clients.clear();
  const std::string vxi11 = "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/inst0";
  EXPECT_TRUE(waitUntil([&] { return wholeRunThrough(server.hislipSetting()); },
                        RECOVERY_BOUND_SECONDS));
  EXPECT_TRUE(wholeRunThrough(vxi11));
  EXPECT_TRUE(server.stop()) << "the server did not end by itself on SIGTERM";
  EXPECT_EQ(readHostFile(errorPath), "");
}

const BurstCase BURST_CASES[] = {
    {"HislipSilent", true, false},
    {"HislipInitialize", true, true},
    {"Vxi11Silent", false, false},
    {"Vxi11NullCall", false, true},
};

INSTANTIATE_TEST_SUITE_P(Bursts, SimServerCeilingBurst, ::testing::ValuesIn(BURST_CASES),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
