// cpy-qvx --list as a whole program in a network namespace of its own with
// two LANs beside loopback (ctest -R ListingInPrivateLan, which sets
// QVX_PRIVATE_LAN and QVX_BARE_LAN; elsewhere these skip): the portmapper
// sweep finds qvx-sim-server on the LAN's address, and on a LAN whose
// broadcast address is not set, avahi finds its HiSLIP service announced by
// mDNS, a portmapper that floods its answer holds the listing no longer,
// and with nothing there the listing says where it looked. Each within the
// listing's bound of 2 s. The namespace has a /run
// of its own, so the system bus and avahi-daemon that a test starts there
// meet nothing of the host's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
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
#include "listing/fake_portmapper.h"

namespace {

using namespace listingtest;

constexpr const char* SIMULATED_IDENTITY = "QVX,SIMULATED,0,1.0";
constexpr auto LISTING_BOUND = std::chrono::seconds(2);
constexpr double PORTMAPPER_BOUND_SECONDS = 10;

struct ListingInPrivateLan : ::testing::Test {
  std::string lan;
  std::string bare;  // the address of the LAN whose broadcast is not set

  void SetUp() override {
    const char* address = std::getenv("QVX_PRIVATE_LAN");
    const char* bareAddress = std::getenv("QVX_BARE_LAN");
    if (address == nullptr || bareAddress == nullptr)
      GTEST_SKIP() << "runs in a namespace of its own: ctest -R ListingInPrivateLan";
    lan = address;
    bare = bareAddress;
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
  EXPECT_NE(run.err.find("VXI-11 portmappers by broadcast on qvxlan (198.51.100.255) and by "
                         "broadcast on qvxbare (10.77.0.255) and at 127.0.0.1: none"),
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
  EXPECT_EQ(run.out, "GPIB0::1::INSTR  " + std::string(SIMULATED_IDENTITY) + "\n" +
                         "vxi11://" + lan + "/inst0  " + SIMULATED_IDENTITY + "\n")
      << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(took, LISTING_BOUND);
}

// The broadcast address that getifaddrs reports for an interface's IPv4
// address, dotted; empty when it reports none.
std::string reportedBroadcast(const std::string& interface) {
  std::string found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_broadaddr == nullptr || interface != entry->ifa_name)
      continue;
    char text[INET_ADDRSTRLEN] = "";
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    ::inet_ntop(AF_INET, &broadcast->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// An address added without a broadcast is reported with itself in the
// broadcast's place: the sweep broadcasts to the one that its netmask gives,
// which the kernel routes as the LAN's broadcast. The portmapper there takes
// only what is broadcast to 10.77.0.255.
TEST_F(ListingInPrivateLan, OnALanWithoutABroadcastSetTheSweepBroadcastsByTheNetmask) {
  ASSERT_EQ(reportedBroadcast("qvxbare"), bare) << "the LAN's broadcast is set: no gap to test";
  ServerProcess server({"--no-portmap", "--listen", bare});
  ASSERT_NE(server.port(), 0) << server.problem();
  FakePortmapper portmapper({"10.77.0.255", bare, server.port()});
  ASSERT_EQ(portmapper.problem(), "");
  std::chrono::milliseconds took{};
  const RedirectedRun run = list("/nonexistent/libgpib.so.0", took);
  EXPECT_EQ(run.out, "vxi11://" + bare + "/inst0  " + SIMULATED_IDENTITY + "\n") << run.err;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(portmapper.calls(), 1);
  EXPECT_LT(took, LISTING_BOUND);
}

// A dozen senders resend the portmapper's one answer to the listing's
// socket, faster than it can take them, for longer than the listing may
// last. The host is listed once, and the listing ends within its bound
// (with room for the load that the flood puts on this machine).
constexpr int FLOOD_SENDERS = 12;
constexpr double FLOOD_SECONDS = 8;
constexpr auto FLOOD_MARGIN = std::chrono::milliseconds(250);

TEST_F(ListingInPrivateLan, APortmapperThatFloodsItsAnswerHoldsTheListingNoLonger) {
  ServerProcess server({"--no-portmap"});
  ASSERT_NE(server.port(), 0) << server.problem();
  FakePortmapper portmapper(
      {"127.0.0.1", "127.0.0.1", server.port(), FLOOD_SENDERS, FLOOD_SECONDS});
  ASSERT_EQ(portmapper.problem(), "");
  std::chrono::milliseconds took{};
  const RedirectedRun run = list("/nonexistent/libgpib.so.0", took);
  EXPECT_TRUE(portmapper.flooding()) << "the flood ended before the listing did";
  EXPECT_GT(portmapper.resent(), 0u);
  EXPECT_EQ(run.out, "vxi11://127.0.0.1/inst0  " + std::string(SIMULATED_IDENTITY) + "\n")
      << run.err;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(took, LISTING_BOUND + FLOOD_MARGIN);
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

// A run of its own (ctest -R ListingMdnsInPrivateLan): the daemons' start
// and mDNS's own probing take seconds of real time, which the other cases
// need not wait behind.
struct ListingMdnsInPrivateLan : ListingInPrivateLan {};

TEST_F(ListingMdnsInPrivateLan, AHislipServiceAnnouncedByMdnsIsListedWithItsIdentity) {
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
