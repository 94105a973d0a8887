// cpy-qvx --list as a whole program in a network namespace of its own with
// a LAN beside loopback (ctest -R ListingInPrivateLan, which sets
// QVX_PRIVATE_LAN; elsewhere these skip): the portmapper sweep finds
// qvx-sim-server on the LAN's address, avahi finds its HiSLIP service
// announced by mDNS, and with nothing there the listing says where it
// looked. Each within the listing's bound of 2 s. The namespace has a /run
// of its own, so the system bus and avahi-daemon that a test starts there
// meet nothing of the host's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "backends/vxi11/portmapper.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "harness/redirected_run.h"

namespace {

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

// The system bus and avahi-daemon on it, until the end of the test.
struct MdnsService {
  std::unique_ptr<ChildProcess> bus;
  std::unique_ptr<ChildProcess> avahi;
  std::string problem;

  static bool avahiAnswers() {
    std::string ignored;
    return runToEnd({DBUS_SEND, "--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                     "org.freedesktop.Avahi.Server.GetVersionString"},
                    ignored, PORTMAPPER_BOUND_SECONDS) == 0;
  }

  // Whether avahi-browse, resolving what is there now, gives a line that
  // starts so.
  bool resolves(const std::string& start) const {
    std::string lines;
    runToEnd({AVAHI_BROWSE, "--terminate", "--resolve", "--parsable", "_hislip._tcp"}, lines,
             PORTMAPPER_BOUND_SECONDS);
    return lines.find("\n" + start) != std::string::npos || lines.rfind(start, 0) == 0;
  }

  MdnsService() {
    for (const char* program : {DBUS_DAEMON, AVAHI_DAEMON, AVAHI_PUBLISH, AVAHI_BROWSE, DBUS_SEND})
      if (::access(program, X_OK) != 0) problem = std::string(program) + " is missing";
    if (!problem.empty()) return;
    std::filesystem::create_directories(RUN_DBUS);
    bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{DBUS_DAEMON, "--system", "--nofork", "--nopidfile",
                                 "--print-address=1"});
    std::string address;  // printed once the bus takes connections
    if (!bus->readOutput(address, PORTMAPPER_BOUND_SECONDS, false)) problem = "no system bus";
    avahi = std::make_unique<ChildProcess>(
        std::vector<std::string>{AVAHI_DAEMON, "--no-drop-root", "--no-chroot"});
    if (problem.empty() && !waitUntil(avahiAnswers, PORTMAPPER_BOUND_SECONDS))
      problem = "avahi-daemon did not come on the system bus";
  }
  ~MdnsService() {
    avahi.reset();
    bus.reset();
    std::filesystem::remove_all(RUN_DBUS);
  }

  static constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";
  static constexpr const char* DBUS_SEND = "/usr/bin/dbus-send";
  static constexpr const char* AVAHI_DAEMON = "/usr/sbin/avahi-daemon";
  static constexpr const char* AVAHI_PUBLISH = "/usr/bin/avahi-publish";
  static constexpr const char* AVAHI_BROWSE = "/usr/bin/avahi-browse";
  static constexpr const char* RUN_DBUS = "/run/dbus";
};

TEST_F(ListingInPrivateLan, AHislipServiceAnnouncedByMdnsIsListedWithItsIdentity) {
  MdnsService mdns;
  ASSERT_EQ(mdns.problem, "") << "install avahi-daemon and avahi-utils (scripts/install-deps.sh)";
  ServerProcess server({"--no-portmap", "--listen", lan});
  ASSERT_NE(server.hislipPort(), 0) << server.problem();
  const std::string port = std::to_string(server.hislipPort());
  ChildProcess announcement({MdnsService::AVAHI_PUBLISH, "-s", "QVX sim", "_hislip._tcp", port});
  ASSERT_TRUE(waitUntil([&] { return mdns.resolves("=;qvxlan;IPv4;QVX\\032sim;_hislip._tcp;"); },
                        PORTMAPPER_BOUND_SECONDS));
  std::chrono::milliseconds took{};
  const RedirectedRun run = list("/nonexistent/libgpib.so.0", took);
  // Also announced on loopback, where the server does not listen: not listed.
  EXPECT_EQ(run.out, "hislip://" + lan + ":" + port + "  QVX,SIMULATED,0,1.0\n") << run.err;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(took, LISTING_BOUND);
}

}  // namespace
