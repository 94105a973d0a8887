// A host whose name server never answers, through the real program: the
// lookup is a wait like any other, bounded by QVX_TIMEOUT and ended by a
// break. Runs in the private network of the peer tests (a namespace of its
// own, where /etc/resolv.conf can name a server of the test's own);
// skipped elsewhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "harness/redirected_run.h"
#include "harness/scratch_directory.h"

namespace {

using std::chrono::milliseconds;

// A name server on 127.0.0.1 that takes every query and answers none; the
// resolver is told to wait long for it.
class SilentNameServer {
 public:
  explicit SilentNameServer(const std::string& dir) {
    const std::string conf = dir + "/resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    mounted_ = mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentNameServer() {
    close(fd_);
    if (mounted_) umount("/etc/resolv.conf");
  }
  bool ready() const { return mounted_ && bound_; }
  // Waits (bounded) until a query has come: the lookup is then under way.
  bool queryArrived() const {
    pollfd wanted{fd_, POLLIN, 0};
    return poll(&wanted, 1, 10000) == 1;
  }

 private:
  int fd_ = -1;
  bool mounted_ = false;
  bool bound_ = false;
};

class HostLookup : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (getenv("QVX_PRIVATE_NETWORK") == nullptr) GTEST_SKIP() << "needs the private network";
    if (!server.ready()) GTEST_SKIP() << "cannot put a name server in place";
  }
  ChildProgram program(const std::string& timeout) const {
    return {QVX_BINARY,
            {},
            {"QVX_INTERFACE=" + std::string(GetParam()), "QVX_TIMEOUT=" + timeout,
             "PATH=/usr/bin:/bin"},
            scratch.path};
  }

  ScratchDirectory scratch;
  SilentNameServer server{scratch.path};
};

TEST_P(HostLookup, EndsWithTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  const RedirectedRun run = runRedirected(program("1"), "x.bin\n");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(run.out.find("HP-IB error # 100002"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("no answer within the time-out"), std::string::npos) << run.err;
  // QVX_TIMEOUT plus a quarter of a second, and room for a loaded machine.
  EXPECT_LT(took, milliseconds(1250 + 1000));
}

TEST_P(HostLookup, EndsOnABreak) {
  RunHazards hazards;
  hazards.signalNumber = SIGINT;
  hazards.signalAfter = "version 1.0";
  hazards.actAfter = [this] { EXPECT_TRUE(server.queryArrived()); };
  const RedirectedRun run = runRedirected(program("0"), "x.bin\n", hazards);
  EXPECT_NE(run.out.find("*Break*"), std::string::npos) << run.out;
  EXPECT_GE(run.endAfterSignal.count(), 0);
  EXPECT_LT(run.endAfterSignal, milliseconds(2000));
}

INSTANTIATE_TEST_SUITE_P(Lan, HostLookup,
                         ::testing::Values("vxi11://slow.example/inst0",
                                           "hislip://slow.example"),
                         [](const auto& param) { return param.index == 0 ? "vxi11" : "hislip"; });

}  // namespace
