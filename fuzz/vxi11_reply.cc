// Any bytes as the replies of a VXI-11 server to the client's calls. One bus
// operation runs through the vxi11 back end against the VXI-11 tests' fake
// server on 127.0.0.1, which answers create_link and destroy_link soundly
// and every other call with the next reply taken from the input; its closes
// are resets, so that no port is left in TIME_WAIT however long the run.
// Whatever the replies, the operation ends with an adapter error number,
// stores no byte past its count, and gives only termination conditions that
// hold.
//
// Input: byte 0 chooses the operation and the link, byte 1 is its count or
// the length of its bytes, then replies, each a control byte (below), a
// 16-bit length (low byte first) and that many bytes. A call after the last
// reply finds the connection closed.
#include <algorithm>
#include <memory>

#include "backends/backend.h"
#include "backends/vxi11/fake_vxi11_server.h"
#include "bus/backend_table.h"
#include "bus/error_state.h"
#include "fuzz_check.h"

namespace {

using vxi11test::FakeCall;
using vxi11test::FakeReply;
using vxi11test::FakeSetup;
using vxi11test::FakeVxi11Server;

constexpr size_t HEADER_SIZE = 2;
constexpr DeviceAddress INSTRUMENT = {1, -1};
// Never reached when every reply is complete or the connection closes
// after it: a wait this long is a finding (libFuzzer's -timeout).
constexpr double TIMEOUT_SECONDS = 5;
constexpr size_t GUARD = 16;
constexpr int TERMINATION_BITS = 1 | 2 | 4;

// Control byte of a reply.
constexpr uint8_t RECORD = 1;       // the bytes go out as they are, framing and all
constexpr uint8_t CLOSE = 2;        // no reply: the connection closes
constexpr uint8_t WRONG_XID = 4;    // the reply answers another call
constexpr uint8_t DENIED = 8;       // the call is rejected
constexpr uint8_t THEN_CLOSE = 16;  // the connection closes after the reply

enum Operation : uint8_t { ENTER, OUTPUT, CLEAR_DEVICE, CLEAR_ALL, RESET, OPERATIONS };
constexpr uint8_t GATEWAY = 0x80;     // in byte 0: a gateway's interface, else a LAN instrument
constexpr uint8_t EOI_ENABLED = 0x40;
constexpr uint8_t MATCH_ENABLED = 0x20;

// The replies in the input, handed out one call at a time on the fake
// server's thread.
class Replies {
 public:
  explicit Replies(TextView bytes) : bytes_(bytes) {}

  FakeReply next() {
    FakeReply reply;
    reply.kind = FakeReply::CLOSE;
    if (bytes_.size() < 3) return reply;
    const uint8_t control = static_cast<uint8_t>(bytes_[0]);
    const size_t length = std::min<size_t>(
        static_cast<uint8_t>(bytes_[1]) | static_cast<size_t>(static_cast<uint8_t>(bytes_[2])) << 8,
        bytes_.size() - 3);
    reply.kind = FakeReply::RESULT;
    reply.bytes = Text(bytes_.substr(3, length));
    bytes_.remove_prefix(3 + length);
    if (control & CLOSE) reply.kind = FakeReply::CLOSE;
    // A record of its own making may promise more than it holds: the close
    // after it ends the wait for the rest.
    if (control & RECORD) reply.kind = FakeReply::RECORD;
    reply.wrongXid = (control & WRONG_XID) != 0;
    reply.denied = (control & DENIED) != 0;
    reply.thenClose = (control & (THEN_CLOSE | RECORD)) != 0;
    return reply;
  }

 private:
  TextView bytes_;
};

void requireBusError(const BusOutcome& result) {
  require(result.error() >= BUS_OK && result.error() <= BUS_E_ADDRESSING, "an adapter error number");
}

void enter(BusBackend& bus, uint8_t choice, size_t count) {
  const EnterRules rules = {(choice & EOI_ENABLED) != 0, (choice & MATCH_ENABLED) != 0, '\n'};
  const Text untouched(count + GUARD, '.');
  Text buffer = untouched;
  const auto [result, stored, termination] = bus.enter(INSTRUMENT, buffer.data(), count, rules);
  requireBusError(result);
  require(stored <= count, "no more bytes stored than the count");
  require(buffer.compare(count, GUARD, untouched, count, GUARD) == 0,
          "nothing written past the count");
  require((termination & ~TERMINATION_BITS) == 0, "termination holds only count, match, EOI");
  if (!result.ok()) return;
  require(termination != 0, "an input that succeeds says why it ended");
  require(((termination & 1) != 0) == (stored == count), "the count bit exactly at the count");
  require(!(termination & 2) || rules.matchEnabled, "the match bit only with matching on");
  require(!(termination & 4) || rules.eoiEnabled, "the EOI bit only with EOI on");
}

void operate(BusBackend& bus, uint8_t choice, size_t count) {
  switch ((choice & 0x1F) % OPERATIONS) {
    case ENTER: return enter(bus, choice, count);
    case OUTPUT: return requireBusError(bus.output(INSTRUMENT, Text(count, 'w'), true));
    case CLEAR_DEVICE: return requireBusError(bus.clearDevice(INSTRUMENT));
    case CLEAR_ALL: return requireBusError(bus.clearAll());
    case RESET: return requireBusError(bus.reset());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_SIZE) return 0;
  const uint8_t choice = data[0];
  const size_t count = data[1];
  auto replies = std::make_shared<Replies>(bytesOf(data + HEADER_SIZE, size - HEADER_SIZE));
  // Thousands of links a minute: none may leave its ports in TIME_WAIT.
  FakeSetup setup;
  setup.resetOnClose = true;
  FakeVxi11Server fake([replies](const FakeCall&) { return replies->next(); }, setup);
  const Text setting = "vxi11://127.0.0.1:" + std::to_string(fake.port()) +
                       ((choice & GATEWAY) ? "/gpib0" : "/inst0");
  const std::unique_ptr<BusBackend> bus = openBusBackend(setting, TIMEOUT_SECONDS).backend;
  require(bus != nullptr, "the fake server gives a link");
  operate(*bus, choice, count);
  return 0;
}
