// The server's devices on an in-process simulated bus: which links exist,
// the lock, and the gateway's docmd commands.
#include "server/vxi11_service.h"

#include <gtest/gtest.h>

#include "backends/vxi11/vxi11_codes.h"

namespace {

struct ServiceOnSimulatedBus : ::testing::Test {
  SimulatedBus bus{SimOptions{}, 1.0};
  InstrumentLock lock;
  Vxi11Service service{bus, lock};

  long link(TextView name) {
    long lid = 0;
    EXPECT_EQ(service.createLink(name, lid), VXI11_OK) << name;
    return lid;
  }
  long docmd(long lid, long command, Text data, Text& answer) {
    return service.docmd(lid, command, data, true, static_cast<long>(data.size()), answer);
  }
};

TEST_F(ServiceOnSimulatedBus, OffersTheInterfaceItsDevicesAndTheLanInstrument) {
  const std::pair<const char*, long> cases[] = {
      {"gpib0", VXI11_OK},          {"GPIB0", VXI11_OK},
      {"gpib0,1", VXI11_OK},        {"gpib0,0", VXI11_OK},
      {"gpib0,1,0", VXI11_OK},      {"gpib0,1,30", VXI11_OK},
      {"inst0", VXI11_OK},          {"gpib0,30", VXI11_INVALID_ADDRESS},
      {"gpib0,31", VXI11_INVALID_ADDRESS}, {"gpib0,1,31", VXI11_INVALID_ADDRESS},
      {"gpib0,", VXI11_INVALID_ADDRESS},   {"gpib0,x", VXI11_INVALID_ADDRESS},
      {"gpib0,1,2,3", VXI11_INVALID_ADDRESS}, {"gpib1", VXI11_NOT_ACCESSIBLE},
      {"gpib01", VXI11_NOT_ACCESSIBLE},    {"inst1", VXI11_NOT_ACCESSIBLE},
      {"", VXI11_NOT_ACCESSIBLE},
      // In any case, but only the letters: 0x10 is not "0" in another case.
      {"INST0", VXI11_OK},          {"Gpib0,1", VXI11_OK},
      {"inst\x10", VXI11_NOT_ACCESSIBLE}, {"gpib\x10,1", VXI11_NOT_ACCESSIBLE},
  };
  for (const auto& [name, error] : cases) {
    long lid = -1;
    EXPECT_EQ(service.createLink(name, lid), error) << name;
    EXPECT_EQ(lid != 0, error == VXI11_OK) << name;
  }
}

TEST(Vxi11ServiceFaults, AnAbsentInterfaceOffersNoLink) {
  SimOptions options;
  options.absent = true;
  SimulatedBus bus(options, 1.0);
  InstrumentLock lock;
  Vxi11Service service(bus, lock);
  for (const char* name : {"gpib0", "gpib0,1", "inst0"}) {
    long lid = 0;
    EXPECT_EQ(service.createLink(name, lid), VXI11_NOT_ACCESSIBLE) << name;
  }
}

// The lock is the instrument's: it keeps out the links of every client,
// each of which has a service and a bus of its own.
TEST_F(ServiceOnSimulatedBus, ALockKeepsEveryOtherLinkOutUntilItsLinkGoes) {
  SimulatedBus otherBus{SimOptions{}, 1.0};
  Vxi11Service otherClient{otherBus, lock};
  const long holder = link("gpib0,1");
  const long sameClient = link("inst0");
  long other = 0;
  ASSERT_EQ(otherClient.createLink("inst0", other), VXI11_OK);
  EXPECT_EQ(service.unlock(holder), VXI11_NO_LOCK);
  ASSERT_EQ(service.lock(holder), VXI11_OK);
  EXPECT_EQ(service.lock(holder), VXI11_LOCKED);
  EXPECT_EQ(otherClient.lock(other), VXI11_LOCKED);
  EXPECT_EQ(otherClient.clear(other), VXI11_LOCKED);
  EXPECT_EQ(service.clear(sameClient), VXI11_LOCKED);
  EXPECT_EQ(otherClient.unlock(other), VXI11_NO_LOCK);
  EXPECT_EQ(service.clear(holder), VXI11_OK);

  EXPECT_EQ(service.destroyLink(holder), VXI11_OK);
  EXPECT_EQ(service.clear(holder), VXI11_INVALID_LINK);
  EXPECT_EQ(otherClient.clear(other), VXI11_OK);

  ASSERT_EQ(otherClient.lock(other), VXI11_OK);
  EXPECT_EQ(otherClient.unlock(other), VXI11_OK);
  EXPECT_EQ(service.clear(sameClient), VXI11_OK);
  EXPECT_EQ(otherClient.destroyLink(other), VXI11_OK);
  EXPECT_EQ(otherClient.destroyLink(other), VXI11_INVALID_LINK);
}

TEST_F(ServiceOnSimulatedBus, DocmdDrivesTheInterfaceAndReportsItsStatus) {
  const long interface = link("gpib0");
  const Text on = {0, 1};
  const Text off = {0, 0};
  struct Case {
    long command;
    Text data;
    long error;
    Text answer;
  };
  const Case cases[] = {
      {VXI11_CMD_IFC_CONTROL, "", VXI11_OK, ""},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_REMOTE}, VXI11_OK, on},
      {VXI11_CMD_REN_CONTROL, off, VXI11_OK, ""},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_REMOTE}, VXI11_OK, off},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_SYSTEM_CONTROLLER}, VXI11_OK, on},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_CONTROLLER_IN_CHARGE}, VXI11_OK, on},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_BUS_ADDRESS}, VXI11_OK, {0, 30}},
      {VXI11_CMD_SEND_COMMAND, "\x3F\x5E\x21", VXI11_OK, ""},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_TALKER}, VXI11_OK, on},
      {VXI11_CMD_BUS_STATUS, {0, VXI11_STATUS_LISTENER}, VXI11_OK, off},
      {VXI11_CMD_BUS_STATUS, {0, 99}, VXI11_PARAMETER_ERROR, ""},
      {VXI11_CMD_BUS_STATUS, {4}, VXI11_PARAMETER_ERROR, ""},
      {VXI11_CMD_REN_CONTROL, "", VXI11_PARAMETER_ERROR, ""},
      {VXI11_CMD_BUS_ADDRESS, {0, 30}, VXI11_OK, ""},
      {VXI11_CMD_BUS_ADDRESS, {0, 5}, VXI11_PARAMETER_ERROR, ""},
      {VXI11_CMD_PASS_CONTROL, {0, 1}, VXI11_NOT_SUPPORTED, ""},
      {0x12345, "", VXI11_NOT_SUPPORTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.data.size()));
    Text answer = "stale";
    EXPECT_EQ(docmd(interface, c.command, c.data, answer), c.error);
    EXPECT_EQ(answer, c.answer);
  }
  Text answer;
  EXPECT_EQ(docmd(link("gpib0,1"), VXI11_CMD_IFC_CONTROL, "", answer), VXI11_NOT_SUPPORTED);
}

// The status byte tells whether a reply waits (MAV, 0x10), and the poll
// leaves the reply where it was.
TEST_F(ServiceOnSimulatedBus, ReadsTheStatusByteByASerialPoll) {
  const long device = link("gpib0,1");
  unsigned char status = 0xFF;
  ASSERT_EQ(service.readStatusByte(device, status), VXI11_OK);
  EXPECT_EQ(status, 0);
  size_t written = 0;
  ASSERT_EQ(service.write(device, "*IDN?\n", true, written), VXI11_OK);
  ASSERT_EQ(service.readStatusByte(device, status), VXI11_OK);
  EXPECT_EQ(status, 0x10);
  char reply[100];
  size_t stored = 0;
  long reason = 0;
  ASSERT_EQ(service.read(device, reply, sizeof reply, -1, stored, reason), VXI11_OK);
  EXPECT_EQ(Text(reply, 4), "QVX,");
  EXPECT_EQ(reason, VXI11_REASON_END);
  EXPECT_EQ(service.readStatusByte(link("gpib0"), status), VXI11_NOT_SUPPORTED);
}

TEST_F(ServiceOnSimulatedBus, DocmdValuesComeInTheCallersByteOrder) {
  const long interface = link("gpib0");
  Text answer;
  EXPECT_EQ(service.docmd(interface, VXI11_CMD_BUS_STATUS, Text{VXI11_STATUS_BUS_ADDRESS, 0},
                          false, 2, answer),
            VXI11_OK);
  EXPECT_EQ(answer, (Text{30, 0}));
}

}  // namespace
