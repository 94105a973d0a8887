// cpy-qvx --list as a whole program, with an instrument whose *IDN? answer
// holds every control and bidirectional character: standard output shows
// each as '?' and nothing that could act on the terminal. The instrument is
// a scripted VXI-11 server made known to a portmapper on 127.0.0.1, so this
// runs in a network namespace of its own (ctest -R
// ListingOutsideTextInPrivateNetwork, which sets QVX_PRIVATE_NETWORK;
// elsewhere it skips).
#include <gtest/gtest.h>
#include <rpc/rpc.h>

#include <cstdlib>
#include <string>

#include "backends/vxi11/fake_gateway.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "backends/vxi11/portmapper.h"
#include "backends/vxi11/rpc_channel.h"
#include "harness/server_process.h"
#include "harness/redirected_run.h"
#include "harness/wait_until.h"
#include "support/unsafe_characters.h"
#include "vxi11_protocol.h"

namespace {

using namespace vxi11test;

constexpr uint32_t REASON_END = 4;
constexpr double PORTMAPPER_BOUND_SECONDS = 10;

// Registers (PMAPPROC_SET) or drops (PMAPPROC_UNSET) the core channel at
// port with the portmapper on 127.0.0.1, through the client's own channel:
// libtirpc's pmap_set keeps an allocation of its own for ever.
bool portmapperMapping(uint32_t procedure, uint16_t port) {
  std::string problem;
  auto portmapper = RpcChannel::connect("127.0.0.1", PMAPPORT, {PMAPPROG, PMAPVERS},
                                        Deadline::ofTimeout(1), problem);
  if (!portmapper) return false;
  pmap mapping{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, port};
  bool_t done = 0;
  return portmapper->call(procedure, xdrProc(::xdr_pmap), &mapping, xdrProc(::xdr_bool), &done,
                          64, Deadline::ofTimeout(1))
             .ok() &&
         done;
}

TEST(ListingOutsideText, AnIdentityOfControlsIsListedWithQuestionMarks) {
  if (std::getenv("QVX_PRIVATE_NETWORK") == nullptr)
    GTEST_SKIP() << "runs in a namespace of its own: ctest -R ListingOutsideTextInPrivateNetwork";
  const std::string rpcbind = rpcbindPath();
  ASSERT_FALSE(rpcbind.empty()) << "install rpcbind (scripts/install-deps.sh)";
  ChildProcess portmapper({rpcbind, "-f"});
  ASSERT_TRUE(waitUntil(portmapperAnswers, PORTMAPPER_BOUND_SECONDS));

  Text identity = "<";
  size_t count = 0;
  for (const UnsafeGroup& group : unsafeGroups()) {
    identity += joined(group.characters);
    count += group.characters.size();
  }
  identity += ">\n";
  FakeVxi11Server instrument([&](const FakeCall& call) {
    FakeReply reply;
    if (call.procedure == DEVICE_WRITE) reply.bytes = Xdr().word(0).word(call.word(4)).bytes;
    if (call.procedure == DEVICE_READ) reply.bytes = fakeReadResult(0, REASON_END, identity);
    if (call.procedure != DEVICE_WRITE && call.procedure != DEVICE_READ)
      reply.bytes = Xdr().word(0).bytes;
    return reply;
  });
  ASSERT_TRUE(portmapperMapping(PMAPPROC_SET, instrument.port()));

  const RedirectedRun run = runRedirected(
      {QVX_BINARY, {"--list"}, {"QVX_GPIB_LIBRARY=/nonexistent/libgpib.so.0"}}, "");
  portmapperMapping(PMAPPROC_UNSET, 0);
  EXPECT_EQ(run.out, "vxi11://127.0.0.1/inst0  <" + std::string(count, '?') + ">\n") << run.err;
  EXPECT_EQ(unsafeIn(run.out), "") << run.out;
  EXPECT_EQ(unsafeIn(run.err), "") << run.err;
}

}  // namespace
