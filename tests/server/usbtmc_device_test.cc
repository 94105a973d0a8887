// The USB device's protocol in process: bulk transfers and class requests
// in, the bytes it queues on its endpoints out, the simulated bus behind
// it. The host's side is written with the usbtmc back end's own encoders,
// and the device's answers checked byte for byte where USBTMC fixes them.
#include "server/usbtmc_device.h"

#include <gtest/gtest.h>
#include <linux/usb/tmc.h>
#include <unistd.h>

#include <deque>

#include "backends/usbtmc/usbtmc_messages.h"
#include "server/usb_function.h"
#include "support/counting_image.h"
#include "support/host_files.h"

namespace {

constexpr size_t PACKET = 512;

// Records what the device queues; the host takes a transfer with take().
struct RecordingEndpoints : UsbtmcDeviceEndpoints {
  std::deque<Text> bulkIn;
  std::vector<Text> interrupts;
  int bulkOutRestarts = 0;
  int bulkOutHalts = 0;

  void sendBulkIn(Text transfer) override { bulkIn.push_back(std::move(transfer)); }
  void cancelBulkIn() override { bulkIn.clear(); }
  bool bulkInQueued() const override { return !bulkIn.empty(); }
  void sendInterrupt(Text packet) override { interrupts.push_back(std::move(packet)); }
  bool interruptQueued() const override { return false; }
  void restartBulkOut() override { ++bulkOutRestarts; }
  void haltBulkOut() override { ++bulkOutHalts; }
  size_t packetBytes() const override { return PACKET; }
};

Text bytes(std::initializer_list<unsigned> values) {
  Text text;
  for (unsigned value : values) text += static_cast<char>(value);
  return text;
}

usb_ctrlrequest classRequest(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                             uint8_t recipient) {
  usb_ctrlrequest setup{};
  setup.bRequestType = USB_DIR_IN | USB_TYPE_CLASS | recipient;
  setup.bRequest = request;
  setup.wValue = value;
  setup.wIndex = index;
  setup.wLength = length;
  return setup;
}

struct DeviceOnSimulatedBus : ::testing::Test {
  std::string tracePath = "/tmp/qvx-usbtmc-device-test." + std::to_string(::getpid());
  RecordingEndpoints endpoints;
  std::unique_ptr<SimulatedBus> bus;
  std::unique_ptr<UsbtmcDevice> device;
  BulkTags tags;

  // A pause of the bus passes at once: the device's time-outs cost nothing.
  void make(const std::string& sim, UsbtmcDeviceOptions options = {}) {
    std::string problem;
    SimOptions simOptions = *parseSimOptions(sim, problem);
    simOptions.tracePath = tracePath;
    bus = std::make_unique<SimulatedBus>(simOptions, UsbtmcDevice::FLUSH_SECONDS);
    device = std::make_unique<UsbtmcDevice>(*bus, endpoints, options, [](Deadline) { return true; });
  }
  void TearDown() override { ::unlink(tracePath.c_str()); }

  // One whole bulk-out transfer, read as the function reads it.
  void transfer(TextView bytes) {
    while (!bytes.empty()) {
      const size_t read = std::min(bytes.size(), device->bulkOutWanted(PACKET));
      device->takeBulkOut(bytes.substr(0, read), read % PACKET != 0);
      bytes.remove_prefix(read);
    }
    for (int i = 0; i < 100 && device->busy(); ++i) device->work();
  }
  void write(TextView message) { transfer(devDepMsgOut(tags.next(), message, true)); }
  uint8_t request(uint32_t count) {
    const uint8_t tag = tags.next();
    transfer(requestDevDepMsgIn(tag, count));
    return tag;
  }
  // The oldest transfer queued, taken by the host.
  Text take() {
    if (endpoints.bulkIn.empty()) return "(nothing queued)";
    Text transfer = std::move(endpoints.bulkIn.front());
    endpoints.bulkIn.pop_front();
    device->bulkInTaken();
    return transfer;
  }
  Text control(uint8_t request, uint16_t value = 0, uint16_t index = 0, uint16_t length = 8,
               uint8_t recipient = USB_RECIP_INTERFACE) {
    const auto answer = device->control(classRequest(request, value, index, length, recipient));
    return answer ? *answer : "(stalled)";
  }
  Text abortIn(uint8_t tag) {
    return control(USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, tag, USBTMC_BULK_IN, 2, USB_RECIP_ENDPOINT);
  }
  Text checkAbortIn() {
    return control(USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, 0, USBTMC_BULK_IN, 8, USB_RECIP_ENDPOINT);
  }
  // The format query written and its answer asked for and taken; the
  // reply's bytes are those of answered.
  Text answered;
  ReplyCheck askFormat(MsgIn& reply) {
    write("HEADer OFF;:HARDcopy:FORMat?\n");
    const uint8_t tag = request(100);
    answered = take();
    return parseDevDepMsgIn(answered, tag, 100, reply);
  }
  std::vector<std::string> usbLines() {
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(readHostFile(tracePath)))
      if (line.rfind("USB ", 0) == 0) lines.push_back(line.substr(4));
    return lines;
  }
};

TEST_F(DeviceOnSimulatedBus, AnswersAQueryAndSendsTheImageInRepliesToItsEnd) {
  make("image=5000");
  write("HEADer OFF;:HARDcopy:FORMat?\n");
  const uint8_t tag = request(100);
  MsgIn reply;
  const Text format = take();
  ASSERT_EQ(parseDevDepMsgIn(format, tag, 100, reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes, "BMP\n");
  EXPECT_TRUE(reply.endOfMessage);
  EXPECT_EQ(format.size() % 4, 0u);
  write("HARDcopy STARt\n");
  Text image;
  for (bool end = false; !end;) {
    const uint8_t each = request(2000);
    const Text received = take();
    ASSERT_EQ(parseDevDepMsgIn(received, each, 2000, reply), ReplyCheck::MATCHED);
    image += reply.bytes;
    end = reply.endOfMessage;
  }
  EXPECT_EQ(image, countingImage(5000));
  EXPECT_TRUE(endpoints.bulkIn.empty());
}

// A reply whose transfer (header, data, alignment) ends on a packet
// boundary has a zero-length packet after it, but for a message's last
// one under usb-no-zlp.
TEST_F(DeviceOnSimulatedBus, EndsAReplyOnAPacketBoundaryWithAZeroLengthPacket) {
  struct Case {
    size_t image;
    uint32_t asked;
    bool zlpAfterLast;
    size_t transfers;  // queued for the reply
  } cases[] = {
      {500, 2000, true, 2},   // 12 + 500: the last reply, on the boundary
      {500, 2000, false, 1},  // the same without the packet
      {5000, 500, false, 2},  // not the last: the packet all the same
      {501, 2000, true, 1},   // 12 + 501 + 3: past the boundary
      {1012, 2000, true, 2},  // two packets whole
  };
  for (const Case& c : cases) {
    make("image=" + std::to_string(c.image), {0, false, c.zlpAfterLast});
    endpoints.bulkIn.clear();
    write("HARDcopy STARt\n");
    request(c.asked);
    ASSERT_EQ(endpoints.bulkIn.size(), c.transfers) << c.image << " " << c.asked;
    if (c.transfers == 2) {
      EXPECT_EQ(endpoints.bulkIn.back(), "") << c.image;
    }
  }
}

TEST_F(DeviceOnSimulatedBus, GivesAReplyAnotherTagWhenAskedTo) {
  for (const auto& [offset, sent, expected] : {std::tuple{1u, 7, 8}, {1u, 255, 1}, {3u, 254, 2}}) {
    make("image=10", {offset, false, true});
    write("HARDcopy STARt\n");
    transfer(requestDevDepMsgIn(static_cast<uint8_t>(sent), 100));
    MsgIn reply;
    const Text received = take();
    ASSERT_EQ(parseDevDepMsgIn(received, static_cast<uint8_t>(sent), 100, reply), ReplyCheck::OTHER_TAG);
    EXPECT_EQ(reply.tag, expected);
  }
}

TEST_F(DeviceOnSimulatedBus, CarriesNoMoreThanItsShortCountInAReply) {
  make("image=5000", {0, false, true, 1500});
  write("HARDcopy STARt\n");
  const uint8_t tag = request(2000);
  const Text received = take();
  MsgIn reply;
  ASSERT_EQ(parseDevDepMsgIn(received, tag, 2000, reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes, countingImage(1500));
  EXPECT_FALSE(reply.endOfMessage);
}

TEST_F(DeviceOnSimulatedBus, EndsAReplyAfterTheTermCharWhenTheRequestEnablesIt) {
  make("image=100");
  write("HARDcopy STARt\n");
  Text asked = requestDevDepMsgIn(9, 100);
  asked[8] = 0x02;  // TermCharEnabled
  asked[9] = 10;    // byte 10 of the image
  transfer(asked);
  const Text received = take();
  MsgIn reply;
  ASSERT_EQ(parseDevDepMsgIn(received, 9, 100, reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes, countingImage(11));
  EXPECT_EQ(received[8], 0x02);  // TermChar, no EOM
}

TEST_F(DeviceOnSimulatedBus, AbortsAHeldBulkInTransferWithAShortPacketAndReportsItsEnd) {
  make("image=1000,stall=0");
  write("HARDcopy STARt\n");
  const uint8_t tag = request(500);
  EXPECT_TRUE(endpoints.bulkIn.empty());  // nothing comes: the transfer waits
  EXPECT_EQ(abortIn(tag + 1), bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, tag}));
  EXPECT_EQ(abortIn(tag), bytes({USBTMC_STATUS_SUCCESS, tag}));
  EXPECT_EQ(checkAbortIn(), bytes({USBTMC_STATUS_PENDING, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(take(), "");
  EXPECT_EQ(checkAbortIn(), bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(abortIn(tag), bytes({USBTMC_STATUS_FAILED, 0}));
  const std::vector<std::string> lines = usbLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INITIATE_ABORT_BULK_IN bTag " + std::to_string(tag) + ": STATUS_SUCCESS"),
            lines.end());
}

// A reply the host did not take ends at its next message, unless the
// device holds it until the abort.
TEST_F(DeviceOnSimulatedBus, HeldOnlyWhenAskedToHoldByAnUnfinishedTransfer) {
  for (const bool hold : {false, true}) {
    make("image=100", {0, hold, true});
    write("HEADer OFF;:HARDcopy:FORMat?\n");
    const uint8_t tag = request(100);  // its reply is left with the device
    write("HEADer OFF;:HARDcopy:FORMat?\n");
    request(100);
    ASSERT_EQ(endpoints.bulkIn.size(), 1u) << hold;
    MsgIn reply;
    const Text received = take();
    EXPECT_EQ(parseDevDepMsgIn(received, tag, 100, reply), hold ? ReplyCheck::MATCHED : ReplyCheck::OTHER_TAG);
    EXPECT_EQ(reply.bytes, "BMP\n");
  }
}

TEST_F(DeviceOnSimulatedBus, ClearsTheInstrumentAndEndsATransferInProgress) {
  make("image=1000,stall=0");
  write("HARDcopy STARt\n");
  request(100);
  EXPECT_EQ(control(USBTMC_REQUEST_INITIATE_CLEAR, 0, 0, 1), bytes({USBTMC_STATUS_SUCCESS}));
  EXPECT_EQ(control(USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, 0, 2), bytes({USBTMC_STATUS_PENDING, 1}));
  EXPECT_EQ(take(), "");
  EXPECT_EQ(control(USBTMC_REQUEST_CHECK_CLEAR_STATUS, 0, 0, 2), bytes({USBTMC_STATUS_SUCCESS, 0}));
  EXPECT_EQ(endpoints.bulkOutRestarts, 1);
  const std::vector<std::string> trace = linesOf(readHostFile(tracePath));
  EXPECT_NE(std::find(trace.begin(), trace.end(), "ATN 04"), trace.end());  // SDC
  // The instrument's output went with the clear: a new query is answered.
  write("HEADer OFF;:HARDcopy:FORMat?\n");
  request(100);
  MsgIn reply;
  const Text received = take();
  parseDevDepMsgIn(received, 0, 100, reply);
  EXPECT_EQ(reply.bytes, "BMP\n");
}

TEST_F(DeviceOnSimulatedBus, AnswersItsCapabilitiesRemoteLocalAndStatusByte) {
  make("image=10");
  Text capabilities(0x18, '\0');
  for (const auto& [at, value] : {std::pair{0, 1}, {3, 1}, {5, 1}, {13, 1}, {14, 6}, {15, 2}})
    capabilities[at] = static_cast<char>(value);
  EXPECT_EQ(control(USBTMC_REQUEST_GET_CAPABILITIES, 0, 0, 0x18), capabilities);
  EXPECT_EQ(control(USBTMC488_REQUEST_REN_CONTROL, 1, 0, 1), bytes({USBTMC_STATUS_SUCCESS}));
  EXPECT_TRUE(bus->remoteEnabled());
  EXPECT_EQ(control(USBTMC488_REQUEST_REN_CONTROL, 0, 0, 1), bytes({USBTMC_STATUS_SUCCESS}));
  EXPECT_FALSE(bus->remoteEnabled());
  EXPECT_EQ(control(USBTMC488_REQUEST_GOTO_LOCAL, 0, 0, 1), bytes({USBTMC_STATUS_SUCCESS}));
  EXPECT_EQ(control(USBTMC488_REQUEST_LOCAL_LOCKOUT, 0, 0, 1), bytes({USBTMC_STATUS_SUCCESS}));
  write("*IDN?\n");  // an answer queued: MAV
  EXPECT_EQ(control(USBTMC488_REQUEST_READ_STATUS_BYTE, 5, 0, 3), bytes({USBTMC_STATUS_SUCCESS, 5, 0}));
  ASSERT_EQ(endpoints.interrupts.size(), 1u);
  EXPECT_EQ(endpoints.interrupts[0], bytes({0x85, 0x10}));
}

TEST_F(DeviceOnSimulatedBus, StallsWhatItDoesNotKnow) {
  make("image=10");
  const usb_ctrlrequest stalled[] = {
      classRequest(USBTMC_REQUEST_INDICATOR_PULSE, 0, 0, 1, USB_RECIP_INTERFACE),
      classRequest(USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 1, USBTMC_BULK_OUT, 2, USB_RECIP_ENDPOINT),
      classRequest(USBTMC_REQUEST_GET_CAPABILITIES, 0, 0, 0x18, USB_RECIP_ENDPOINT),
      classRequest(99, 0, 0, 1, USB_RECIP_INTERFACE),
      {USB_TYPE_CLASS | USB_RECIP_INTERFACE, USBTMC_REQUEST_INITIATE_CLEAR, 0, 0, 0},  // OUT
      {USB_DIR_IN | USB_TYPE_VENDOR, USBTMC_REQUEST_GET_CAPABILITIES, 0, 0, 0x18},
  };
  for (const usb_ctrlrequest& setup : stalled)
    EXPECT_FALSE(device->control(setup).has_value()) << int(setup.bRequest);
}

// Bulk-out reads stop at the end of each transfer, so that none takes in
// the next one's first packet; a message across packets arrives whole.
TEST_F(DeviceOnSimulatedBus, ReadsEachBulkOutTransferToItsEndAndNoFurther) {
  make("image=10");
  const Text query = Text(1094, ' ') + "*IDN?\n";  // 12 + 1100: 600 after the first packet
  const Text message = devDepMsgOut(1, query, true);
  EXPECT_EQ(device->bulkOutWanted(PACKET), PACKET);
  device->takeBulkOut(TextView(message).substr(0, PACKET), false);
  EXPECT_EQ(device->bulkOutWanted(PACKET), 2 * PACKET);  // rounded up to whole packets
  device->takeBulkOut(TextView(message).substr(PACKET), true);
  EXPECT_EQ(device->bulkOutWanted(PACKET), PACKET);
  while (device->busy()) device->work();
  const uint8_t tag = request(200);
  MsgIn reply;
  const Text received = take();
  ASSERT_EQ(parseDevDepMsgIn(received, tag, 200, reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes.substr(0, 4), "QVX,");
  // A transfer that is one packet exactly is whole after one read.
  device->takeBulkOut(devDepMsgOut(2, Text(500, 'x'), false), false);
  EXPECT_EQ(device->bulkOutWanted(PACKET), PACKET);
}

// A header whose bTagInverse is wrong leaves the end of its transfer
// unknown: bulk-out is halted, and nothing of the transfer reaches the
// instrument or is read as a header. Once the host clears the halt, the
// next transfer is served.
TEST_F(DeviceOnSimulatedBus, HaltsBulkOutAtAHeaderWhoseInverseDoesNotMatch) {
  make("image=10");
  Text broken = devDepMsgOut(5, "*IDN?\n", true);
  broken[2] = static_cast<char>(~5 + 1);
  device->takeBulkOut(broken, true);
  EXPECT_EQ(endpoints.bulkOutHalts, 1);
  EXPECT_FALSE(device->busy());
  EXPECT_EQ(device->bulkOutWanted(PACKET), PACKET);
  const std::vector<std::string> trace = linesOf(readHostFile(tracePath));
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& line) { return line.rfind("OUT ", 0) == 0; }),
            0);
  MsgIn reply;
  ASSERT_EQ(askFormat(reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes, "BMP\n");
  EXPECT_EQ(endpoints.bulkOutHalts, 1);
}

TEST_F(DeviceOnSimulatedBus, AbortsABulkOutTransferThatStoppedHalfWay) {
  make("image=10");
  const Text message = devDepMsgOut(7, Text(1000, 'x'), true);
  device->takeBulkOut(TextView(message).substr(0, PACKET), false);
  const auto abortOut = [&](uint8_t tag) {
    return control(USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, tag, USBTMC_BULK_OUT, 2, USB_RECIP_ENDPOINT);
  };
  EXPECT_EQ(abortOut(6), bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, 7}));
  EXPECT_EQ(abortOut(7), bytes({USBTMC_STATUS_SUCCESS, 7}));
  EXPECT_EQ(endpoints.bulkOutRestarts, 1);
  EXPECT_EQ(control(USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, 0, USBTMC_BULK_OUT, 8, USB_RECIP_ENDPOINT),
            bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0, 500 & 0xFF, 500 >> 8, 0, 0}));
  EXPECT_EQ(abortOut(7), bytes({USBTMC_STATUS_FAILED, 0}));
  EXPECT_EQ(device->bulkOutWanted(PACKET), PACKET);
}

TEST(UsbtmcFunction, DescribesOneUsb488InterfaceAtFullAndHighSpeed) {
  const Text descriptors = usbtmcFunctionDescriptors();
  const auto le32 = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(descriptors[at + i])) << (8 * i);
    return value;
  };
  ASSERT_EQ(descriptors.size(), 20u + 2 * (9 + 3 * 7));
  EXPECT_EQ(le32(0), 3u);  // format 2
  EXPECT_EQ(le32(4), descriptors.size());
  EXPECT_EQ(le32(12), 4u);
  EXPECT_EQ(le32(16), 4u);
  for (const auto& [at, packet] : {std::pair{20u, 64u}, {50u, 512u}}) {
    EXPECT_EQ(descriptors.substr(at + 5, 3), bytes({0xFE, 3, 1}));
    for (size_t bulk : {at + 9, at + 16})
      EXPECT_EQ(static_cast<uint8_t>(descriptors[bulk + 4]) | static_cast<uint8_t>(descriptors[bulk + 5]) << 8,
                static_cast<int>(packet));
  }
}

}  // namespace
