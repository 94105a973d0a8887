// The server against independent VXI-11 clients (pyvisa-py and lxi-tools),
// and our client finding the server through the portmapper.
//
// These need the portmapper (rpcbind, TCP port 111), which listens on every
// address of its host. So they run only inside a network namespace of their
// own, which has nothing but loopback: CTest runs them that way as
// Vxi11PeersInPrivateNetwork, with QVX_PRIVATE_NETWORK set, and elsewhere
// they skip. The portmapper serves one registration of the core channel at a
// time, so one test process at a time holds a lock for it; it starts rpcbind
// when none answers, and stops what it started, by its process id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "backends/backend.h"
#include "backends/hardcopy_run.h"
#include "backends/take_backend.h"
#include "backends/vxi11/portmapper.h"
#include "backends/vxi11/rpc_channel.h"
#include "bus/backend_table.h"
#include "harness/server_process.h"
#include "harness/wait_until.h"
#include "support/counting_image.h"

namespace {


constexpr double LOCK_BOUND_SECONDS = 120;
constexpr double PORTMAPPER_BOUND_SECONDS = 10;
constexpr double CLIENT_BOUND_SECONDS = 30;
constexpr RpcProgram VXI11_CORE = {0x0607AF, 1};
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* LXI = "/usr/bin/lxi";

class Vxi11Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("QVX_PRIVATE_NETWORK") == nullptr) return;
    const std::string lockPath = ::testing::TempDir() + "qvx-vxi11-portmapper.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = lockFd_ >= 0 &&
              waitUntil([] { return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0; },
                        LOCK_BOUND_SECONDS);
    if (!locked_ || portmapperAnswers()) return;
    const std::string rpcbind = rpcbindPath();
    if (rpcbind.empty()) return;
    // rpcbind's -h form has been seen to crash; it then listens on every
    // address, for the length of this test.
    rpcbind_ = std::make_unique<ChildProcess>(std::vector<std::string>{rpcbind, "-f"});
    waitUntil(portmapperAnswers, PORTMAPPER_BOUND_SECONDS);
  }

  static void TearDownTestSuite() {
    rpcbind_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);  // and the lock with it
    lockFd_ = -1;
  }

  void SetUp() override {
    if (std::getenv("QVX_PRIVATE_NETWORK") == nullptr)
      GTEST_SKIP() << "runs in a network namespace of its own, as Vxi11PeersInPrivateNetwork";
    ASSERT_TRUE(locked_) << "the portmapper lock was not free";
    ASSERT_TRUE(portmapperAnswers())
        << "no portmapper on 127.0.0.1 and none could be started; install rpcbind "
           "(scripts/install-deps.sh)";
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"image=4000"});
    ASSERT_NE(server_->port(), 0) << server_->problem();
  }

  std::unique_ptr<ServerProcess> server_;

 private:
  static int lockFd_;
  static bool locked_;
  static std::unique_ptr<ChildProcess> rpcbind_;
};

int Vxi11Peers::lockFd_ = -1;
bool Vxi11Peers::locked_ = false;
std::unique_ptr<ChildProcess> Vxi11Peers::rpcbind_;

// What the portmapper answers for the core channel now.
std::string portmapperEntry(std::string& problem) {
  const auto port = rpcLookUpPort("127.0.0.1", VXI11_CORE, Deadline::ofTimeout(5), problem);
  return port ? std::to_string(*port) : "";
}

constexpr const char* PYVISA_SCRIPT = R"(
import pyvisa
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP0::127.0.0.1::gpib0,1::INSTR")
inst.timeout = 10000
inst.write_termination = "\n"
inst.read_termination = ""
print("stb", inst.read_stb())
print("idn", repr(inst.query("*IDN?")))
print("format", repr(inst.query("header off;:verbose on;:hardcopy:format?")))
inst.write("hardcopy start")
image = inst.read_raw()
print("image", len(image), image == bytes(i % 256 for i in range(4000)))
inst.close()
)";

TEST_F(Vxi11Peers, PyvisaPyTalksToTheGatewaysDeviceLink) {
  std::string output;
  ASSERT_EQ(runToEnd({PYTHON, "-c", PYVISA_SCRIPT}, output, CLIENT_BOUND_SECONDS), 0) << output;
  EXPECT_NE(output.find("stb 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("idn 'QVX,"), std::string::npos) << output;
  EXPECT_NE(output.find("format 'BMP\\n'\n"), std::string::npos) << output;
  EXPECT_NE(output.find("image 4000 True\n"), std::string::npos) << output;
}

TEST_F(Vxi11Peers, LxiToolsTalksToTheLanInstrument) {
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"*IDN?", "QVX,"},
      {"header off;:verbose on;:hardcopy:format?", "BMP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string output;
    ASSERT_EQ(runToEnd({LXI, "scpi", "-a", "127.0.0.1", c.command}, output,
                         CLIENT_BOUND_SECONDS),
              0)
        << output;
    EXPECT_EQ(output.rfind(c.reply, 0), 0u) << output;
  }
}

TEST_F(Vxi11Peers, OurClientFindsTheServerThroughThePortmapper) {
  std::string problem;
  EXPECT_EQ(portmapperEntry(problem), std::to_string(server_->port())) << problem;
  for (const char* name : {"gpib0", "inst0"}) {
    SCOPED_TRACE(name);
    auto bus = takeBackend(openBusBackend("vxi11://127.0.0.1/" + std::string(name), 5), problem);
    ASSERT_TRUE(bus) << problem;
    const HardcopyRun run = runHardcopy(*bus);
    EXPECT_EQ(run.failedAt, RunStep::DONE);
    EXPECT_TRUE(run.image == countingImage(4000));
  }
}

TEST_F(Vxi11Peers, TheServerUnregistersAtItsEnd) {
  ASSERT_TRUE(server_->stop());
  std::string problem;
  EXPECT_EQ(portmapperEntry(problem), "");
  EXPECT_FALSE(takeBackend(openBusBackend("vxi11://127.0.0.1/gpib0", 5), problem));
  EXPECT_NE(problem.find("knows no server for RPC program 0x607AF version 1"), std::string::npos)
      << problem;
  EXPECT_NE(problem.find("give the server's port as vxi11://HOST:PORT/NAME"), std::string::npos)
      << problem;
}

}  // namespace
