// The bus adapter's seven operations with QVX_INTERFACE=vxi11://..., against
// qvx-sim-server.
#include "bus/bus_fixture.h"
#include "harness/server_process.h"

namespace {


class Vxi11Adapter : public BusTest {};

TEST_F(Vxi11Adapter, RunsTheProgramsStepsThroughTheGateway) {
  ServerProcess server({"--no-portmap", "image=4001"});
  ASSERT_NE(server.port(), 0) << server.problem();
  const std::string setting = "vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0";
  useSetting(setting.c_str(), "5");
  const Transfer run = transfer();
  EXPECT_EQ(run.failedAt, "");
  EXPECT_EQ(run.reply.bytes, "BMP\n");
  const std::vector<Input>& chunks = run.chunks;
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].reason, BUS_TERM_COUNT);
  EXPECT_EQ(chunks[2].bytes, Text(1, static_cast<char>(4000 % 256)));
  EXPECT_EQ(chunks[2].reason, BUS_TERM_EOI);
}

TEST_F(Vxi11Adapter, AnUnreachableServerIsAnInvalidSelectCodeWithItsWords) {
  const std::string setting = "vxi11://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/gpib0";
  useSetting(setting.c_str(), "5");
  std::string words;
  EXPECT_EQ(capturedStderr([&] { words = busReset(7); }), "");
  EXPECT_EQ(code(), busCode(BUS_E_SELECT));
  EXPECT_EQ(words.rfind("QVX_INTERFACE=" + setting + ": the host 127.0.0.1 refused the connection", 0),
            0u)
      << words;
}

}  // namespace
