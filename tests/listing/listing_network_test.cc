// cpy-qvx --list as a whole program in a network namespace of its own with
// a LAN beside loopback (ctest -R ListingInPrivateLan, which sets
// QVX_PRIVATE_LAN; elsewhere these skip): the portmapper sweep finds
// qvx-sim-server on the LAN's address, and with nothing there the listing
// says where it looked. Both within the listing's bound of 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "backends/vxi11/server_process.h"
#include "harness/redirected_run.h"

namespace {

using namespace vxi11test;

constexpr auto LISTING_BOUND = std::chrono::seconds(2);
constexpr double PORTMAPPER_BOUND_SECONDS = 10;

struct ListingInPrivateLan : ::testing::Test {
  std::string lan;

  void SetUp() override {
    const char* address = std::getenv("QVX_PRIVATE_LAN");
    if (address == nullptr)
      GTEST_SKIP() << "runs in a namespace of its own: ctest -R ListingInPrivateLan";
    lan = address;
  }

  // The listing with the gpib library given and the sysfs of this host.
  RedirectedRun list(const std::string& gpibLibrary, std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    RedirectedRun run = runRedirected(
        {QVX_BINARY, {"--list"}, {"QVX_GPIB_LIBRARY=" + gpibLibrary, "QVX_GPIB_STANDIN="}}, "");
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
    return run;
  }
};

TEST_F(ListingInPrivateLan, WithNothingThereItSaysWhereItLookedAndFails) {
  std::chrono::milliseconds took{};
  const RedirectedRun run = list("/nonexistent/libgpib.so.0", took);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
  EXPECT_EQ(run.err.rfind("cpy-qvx --list: no instrument found; looked at ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("VXI-11 portmappers by broadcast on qvxlan (198.51.100.255) and at "
                         "127.0.0.1: none"),
            std::string::npos)
      << run.err;
  EXPECT_LT(took, LISTING_BOUND);
}

// With the stand-in libgpib.so.0 as well, the places come in their order.
TEST_F(ListingInPrivateLan, AServerRegisteredAtThePortmapperIsListedWithItsIdentity) {
  const std::string rpcbind = rpcbindPath();
  ASSERT_FALSE(rpcbind.empty()) << "install rpcbind (scripts/install-deps.sh)";
  ChildProcess portmapper({rpcbind, "-f"});
  ASSERT_TRUE(waitUntil(portmapperAnswers, PORTMAPPER_BOUND_SECONDS));
  ServerProcess server({"--listen", lan});  // registers, as a portmapper runs
  ASSERT_NE(server.port(), 0) << server.problem();
  std::chrono::milliseconds took{};
  const RedirectedRun run = list(QVX_GPIB_STANDIN_LIBRARY, took);
  EXPECT_EQ(run.out,
            "GPIB0::1::INSTR  QVX,SIMULATED,0,1.0\n"
            "vxi11://" + lan + "/inst0  QVX,SIMULATED,0,1.0\n")
      << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(took, LISTING_BOUND);
}

}  // namespace
