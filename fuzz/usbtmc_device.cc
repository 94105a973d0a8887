// Any bytes as what a USB host sends the simulated instrument's USB
// device: pieces of bulk-out transfers and class requests, in any order,
// with the host taking the device's bulk-in transfers between them. The
// device never asks a read for nothing or more than it takes, answers a
// request with no more than its wLength, and queues on bulk-in only whole
// DEV_DEP_MSG_IN transfers (a sound header, aligned to four bytes) or
// zero-length packets.
#include <algorithm>
#include <deque>

#include "fuzz_check.h"
#include "server/usbtmc_device.h"

namespace {

constexpr size_t PACKET = 64;

struct Endpoints : UsbtmcDeviceEndpoints {
  std::deque<Text> bulkIn;
  bool interrupt = false;
  void sendBulkIn(Text transfer) override {
    if (!transfer.empty()) {
      require(transfer.size() >= 12 && transfer.size() % 4 == 0, "a reply is whole and aligned");
      require(transfer[0] == 2, "a reply is DEV_DEP_MSG_IN");
      require(static_cast<uint8_t>(transfer[2]) == static_cast<uint8_t>(~transfer[1]),
              "a reply's bTagInverse matches its bTag");
    }
    bulkIn.push_back(std::move(transfer));
  }
  void cancelBulkIn() override { bulkIn.clear(); }
  bool bulkInQueued() const override { return !bulkIn.empty(); }
  void sendInterrupt(Text packet) override {
    require(packet.size() == 2 && (static_cast<uint8_t>(packet[0]) & 0x80) != 0,
            "a status byte goes out with its bTag");
    interrupt = !interrupt;
  }
  bool interruptQueued() const override { return interrupt; }
  void restartBulkOut() override {}
  void haltBulkOut() override {}
  size_t packetBytes() const override { return PACKET; }
};

usb_ctrlrequest setupOf(TextView bytes) {
  usb_ctrlrequest setup{};
  setup.bRequestType = static_cast<uint8_t>(bytes[0]);
  setup.bRequest = static_cast<uint8_t>(bytes[1]);
  setup.wValue = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8);
  setup.wIndex = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8);
  setup.wLength = static_cast<uint16_t>(static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8);
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextView input = bytesOf(data, size);
  SimOptions options;
  options.imageSize = 3000;
  SimulatedBus bus(options, UsbtmcDevice::FLUSH_SECONDS);
  Endpoints endpoints;
  UsbtmcDevice device(bus, endpoints, {1, input.size() % 2 == 0, true, 0},
                      [](Deadline) { return true; });
  while (input.size() >= 2) {
    const auto op = static_cast<uint8_t>(input[0]);
    input.remove_prefix(1);
    if (op < 0x80) {  // a bulk-out read
      const size_t wanted = device.bulkOutWanted(PACKET);
      require(wanted > 0 && wanted % PACKET == 0, "a read asks for whole packets");
      const size_t n = std::min({input.size(), wanted, static_cast<size_t>(op) * 8});
      device.takeBulkOut(input.substr(0, n), n < wanted);
      input.remove_prefix(n);
    } else if (op < 0xC0 && input.size() >= 8) {  // a control request
      const usb_ctrlrequest setup = setupOf(input);
      if (const auto answer = device.control(setup))
        require(answer->size() <= setup.wLength, "an answer fits its wLength");
      input.remove_prefix(8);
    } else if (!endpoints.bulkIn.empty()) {  // the host takes a transfer
      endpoints.bulkIn.pop_front();
      device.bulkInTaken();
    }
    for (int i = 0; i < 8 && device.busy(); ++i) device.work();
  }
  return 0;
}
