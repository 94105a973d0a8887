// The hislip back end against the test server: a whole hardcopy at every
// chunk boundary, the messages it sends as the protocol wants them, and the
// input's termination bits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backends/bus_codes.h"
#include "backends/hardcopy_run.h"
#include "backends/hislip/hislip_messages.h"
#include "backends/take_backend.h"
#include "bus/backend_table.h"
#include "harness/wait_until.h"
#include "hislip_fixture.h"
#include "support/counting_image.h"

namespace hisliptest {

std::unique_ptr<BusBackend> openOn(const HislipTestServer& server, double timeout,
                                   std::string& problem) {
  return takeBackend(openBusBackend(server.setting(), timeout), problem);
}

}  // namespace hisliptest

namespace {

using namespace hisliptest;
using namespace hislip;

constexpr double TIMEOUT_SECONDS = 2;

std::vector<Chunk> expectedChunks(size_t imageSize) {
  std::vector<Chunk> chunks((imageSize + 1999) / 2000, Chunk{2000, BUS_TERM_COUNT});
  chunks.back() = imageSize % 2000 == 0 ? Chunk{2000, BUS_TERM_COUNT | BUS_TERM_EOI}
                                        : Chunk{imageSize % 2000, BUS_TERM_EOI};
  return chunks;
}

// However the server cuts the image into messages, each chunk is one read
// of 2000 bytes, and END comes with the image's last byte, also when the
// server sends it as an empty DataEnd after the Data that carried it.
TEST(HislipHardcopy, EveryChunkBoundaryGivesTheSameChunks) {
  for (const size_t messageSize : {1, 1999, 2000, 2001, 4000, 65536, 300000}) {
    for (const size_t imageSize : {1, 1999, 2000, 2001, 4000, 4001, 200001})
    for (const Fault ending : {Fault::NONE, Fault::EMPTY_END}) {
      SCOPED_TRACE(std::to_string(messageSize) + " byte messages, image of " +
                   std::to_string(imageSize) + (ending == Fault::EMPTY_END ? ", empty DataEnd" : ""));
      ServerSetup setup;
      setup.responseSize = messageSize;
      setup.fault = ending;
      auto server = startServer("image=" + std::to_string(imageSize), setup);
      std::string problem;
      auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
      ASSERT_TRUE(bus) << problem;
      const HardcopyRun run = runHardcopy(*bus);
      EXPECT_EQ(run.failedAt, RunStep::DONE) << run.error;
      EXPECT_EQ(run.format, "BMP\n");
      EXPECT_EQ(run.formatTermination, BUS_TERM_EOI);
      EXPECT_EQ(run.chunks, expectedChunks(imageSize));
      EXPECT_EQ(run.image, countingImage(imageSize));
    }
  }
}

struct Expected {
  bool async;
  uint8_t type;
  uint8_t control;
  uint32_t parameter;
  Text payload;
};

// The session's set-up, REN, a device clear, and the two messages of a
// hardcopy: their ids count up from the first, and the second says that the
// whole response to the first was taken.
TEST(HislipHardcopy, SendsTheMessagesThatTheProtocolAsksFor) {
  auto server = startServer("image=10");
  std::string problem;
  auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
  ASSERT_TRUE(bus) << problem;
  ASSERT_EQ(runHardcopy(*bus).failedAt, RunStep::DONE);
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "*RST", false), BUS_OK);
  const Expected expected[] = {
      {false, INITIALIZE, 0, 0x0100u << 16 | ('Q' << 8 | 'X'), "hislip0"},
      {true, ASYNC_INITIALIZE, 0, 1, ""},
      {true, ASYNC_MAXIMUM_MESSAGE_SIZE, 0, 0, encodeSize(1 << 20)},
      {true, ASYNC_REMOTE_LOCAL_CONTROL, REN_ENABLE, FIRST_MESSAGE_ID - 2, ""},
      {true, ASYNC_DEVICE_CLEAR, 0, 0, ""},
      {false, DEVICE_CLEAR_COMPLETE, 0, 0, ""},
      {false, DATA_END, 0, FIRST_MESSAGE_ID, Text(FORMAT_QUERY)},
      {false, DATA_END, RMT_DELIVERED, FIRST_MESSAGE_ID + 2, "hardcopy start\r\n"},
      {false, DATA, RMT_DELIVERED, FIRST_MESSAGE_ID + 4, "*RST"},
  };
  // The last one has no answer to wait for.
  EXPECT_TRUE(waitUntil([&] { return server->seen().size() == std::size(expected); }, 5));
  const std::vector<SeenMessage> seen = server->seen();
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].async, expected[i].async);
    EXPECT_EQ(seen[i].header.type, expected[i].type);
    EXPECT_EQ(seen[i].header.control, expected[i].control);
    EXPECT_EQ(seen[i].header.parameter, expected[i].parameter);
    EXPECT_EQ(seen[i].payload, expected[i].payload);
  }
}

// Output longer than the server's maximum message size goes out in pieces
// of that size, each with its own id, END on the last; the response
// answers the last one.
TEST(HislipOutput, IsCutAtTheServersMaximumMessageSize) {
  ServerSetup setup;
  setup.maximumMessageSize = 8;
  auto server = startServer("format=PNG", setup);
  std::string problem;
  auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
  ASSERT_TRUE(bus) << problem;
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "header off;:hardcopy:format?\n", true), BUS_OK);
  const Exchange reply = exchange(*bus, 80, 80);
  ASSERT_EQ(reply.result, BUS_OK);
  EXPECT_EQ(reply.bytes, "PNG\n");
  std::vector<SeenMessage> data;
  for (const SeenMessage& m : server->seen())
    if (m.header.type == DATA || m.header.type == DATA_END) data.push_back(m);
  ASSERT_EQ(data.size(), 4u);  // 29 bytes
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].header.type, i == 3 ? DATA_END : DATA);
    EXPECT_EQ(data[i].header.parameter, FIRST_MESSAGE_ID + 2 * i);
    EXPECT_EQ(data[i].payload.size(), i == 3 ? 5u : 8u);
  }
}

// A device clear drops the rest of a response in flight; the ids start
// afresh and the next query gets its own answer.
TEST(HislipDeviceClear, DropsTheResponseInFlightAndStartsTheIdsAfresh) {
  auto server = startServer("image=300000");
  std::string problem;
  auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
  ASSERT_TRUE(bus) << problem;
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "hardcopy start\r\n", true), BUS_OK);
  ASSERT_EQ(exchange(*bus, 2000, 2000).result, BUS_OK);
  ASSERT_EQ(bus->clearAll(), BUS_OK);
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "header off;:hardcopy:format?\n", true), BUS_OK);
  const Exchange reply = exchange(*bus, 80, 2000);
  ASSERT_EQ(reply.result, BUS_OK);
  EXPECT_EQ(reply.bytes, "BMP\n");
  EXPECT_EQ(reply.termination, BUS_TERM_EOI);
  EXPECT_EQ(server->seen().back().header.parameter, FIRST_MESSAGE_ID);
}

// The match character and END each end an input; with neither enabled the
// input waits past the response's end, and a time-out keeps the stream in
// step for the next input.
TEST(HislipInput, TerminationBitsFollowTheRules) {
  auto server = startServer("format=B\nP");
  std::string problem;
  auto bus = openOn(*server, 0.3, problem);
  ASSERT_TRUE(bus) << problem;
  struct Step {
    EnterRules rules;
    int error;
    Text stored;
    int termination;
  };
  const Step steps[] = {
      {{true, true, '\n'}, BUS_OK, "B\n", BUS_TERM_MATCH},
      {{true, true, '\n'}, BUS_OK, "P\n", BUS_TERM_MATCH | BUS_TERM_EOI},
      {{true, false, '\n'}, BUS_E_TIMEOUT, "", 0},
  };
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "header off;:hardcopy:format?\n", true), BUS_OK);
  for (const Step& step : steps) {
    const Exchange input = exchange(*bus, 10, 10, step.rules);
    EXPECT_EQ(input.result, step.error);
    EXPECT_EQ(input.bytes, step.stored);
    EXPECT_EQ(input.termination, step.termination);
  }
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, "header off;:hardcopy:format?\n", true), BUS_OK);
  const Exchange unended = exchange(*bus, 10, 10, {false, false, '\n'});
  EXPECT_EQ(unended.result, BUS_E_TIMEOUT);
  EXPECT_EQ(unended.bytes, "B\nP\n");
}

}  // namespace

namespace {

using namespace hisliptest;
using namespace hislip;

// An empty DataEnd that is not in when the Data before it fills the input
// is not waited for (the time-out here is for ever): the input ends with the
// count, and the END comes alone with the next one.
TEST(HislipInput, AnEmptyDataEndThatIsNotInIsNotWaitedFor) {
  ServerSetup setup;
  setup.fault = Fault::EMPTY_END_HELD;
  setup.responseSize = 2000;
  auto server = startServer("image=2000", setup);
  std::string problem;
  auto bus = openOn(*server, 0, problem);
  ASSERT_TRUE(bus) << problem;
  ASSERT_EQ(bus->output(QVX_INSTRUMENT, HARDCOPY_START, true), BUS_OK);
  std::atomic<bool> done = false;
  Exchange filled;
  std::thread reader([&] {
    filled = exchange(*bus, 2000, 2000);
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done.load(); }, 5));
  server->releaseHeld();
  reader.join();
  EXPECT_EQ(filled, (Exchange{BUS_OK, countingImage(2000), BUS_TERM_COUNT, true}));
  EXPECT_EQ(exchange(*bus, 2000, 2000), (Exchange{BUS_OK, "", BUS_TERM_EOI, true}));
}

// A server may answer with the id that names no message; its answers are
// taken however far the client's ids have gone, past their wrap to 0 too.
TEST(HislipInput, AnswersWithTheUnknownIdAreTakenPastTheWrapOfTheIds) {
  ServerSetup setup;
  setup.fault = Fault::UNKNOWN_ID;
  auto server = startServer("format=PNG", setup);
  std::string problem;
  auto bus = openOn(*server, TIMEOUT_SECONDS, problem);
  ASSERT_TRUE(bus) << problem;
  const uint32_t queriesToTheWrap = (0u - FIRST_MESSAGE_ID) / MESSAGE_ID_STEP;
  for (uint32_t i = 0; i < queriesToTheWrap + 2; ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    ASSERT_EQ(bus->output(QVX_INSTRUMENT, "header off;:hardcopy:format?\n", true), BUS_OK);
    const Exchange reply = exchange(*bus, 80, 80);
    ASSERT_EQ(reply.result, BUS_OK);
    ASSERT_EQ(reply.bytes, "PNG\n");
  }
  EXPECT_EQ(server->seen().back().header.parameter, 2u);  // the ids went past 0
}

}  // namespace
