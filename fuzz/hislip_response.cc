// Any bytes as what a HiSLIP server sends on the synchronous channel in
// answer to a message. The session is opened soundly with the HiSLIP tests'
// server; its answer to the client's DataEnd is the input, as it is, and
// then the server closes (a reset, so that no port is left in TIME_WAIT
// however long the run). Whatever the bytes, every input ends with an
// adapter error number, stores no byte past its count, and gives only
// termination conditions that hold.
//
// Input: byte 0 gives the count of each input (its low six bits times four,
// plus one) and its rules (bit 7 match enabled, bit 6 EOI disabled), then
// the bytes of the answer.
#include <memory>

#include "backends/backend.h"
#include "backends/bus_codes.h"
#include "backends/hislip/hislip_test_server.h"
#include "bus/backend_table.h"
#include "fuzz_check.h"

namespace {

using hisliptest::Fault;
using hisliptest::HislipTestServer;
using hisliptest::ServerSetup;

constexpr DeviceAddress INSTRUMENT = {1, -1};
// Never reached: the server closes after its answer (libFuzzer's -timeout).
constexpr double TIMEOUT_SECONDS = 5;
constexpr size_t GUARD = 16;
constexpr int MOST_INPUTS = 64;

void enterUntilAnError(BusBackend& bus, size_t count, const EnterRules& rules) {
  for (int i = 0; i < MOST_INPUTS; ++i) {
    Text buffer(count + GUARD, '\x5A');
    const auto [result, stored, termination] = bus.enter(INSTRUMENT, buffer.data(), count, rules);
    require(result.error() >= BUS_OK && result.error() <= BUS_E_ADDRESSING, "an adapter error number");
    require(stored <= count, "no byte stored past the count");
    require(buffer.substr(count) == Text(GUARD, '\x5A'), "the buffer past the count untouched");
    if (!result.ok()) return;
    require((termination & ~7) == 0, "only termination bits");
    require(((termination & 1) != 0) == (stored == count), "the count bit when the count is full");
    require(rules.matchEnabled || (termination & 2) == 0, "no match when matching is off");
    require(rules.eoiEnabled || (termination & 4) == 0, "no END when EOI is off");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ServerSetup setup;
  std::string problem;
  setup.instrument = *parseSimOptions("", problem);
  setup.fault = Fault::RAW_RESPONSE;
  setup.rawResponse = Text(bytesOf(data + 1, size - 1));
  // Thousands of sessions a minute: none may leave its ports in TIME_WAIT.
  setup.resetOnClose = true;
  HislipTestServer server(setup);
  const std::unique_ptr<BusBackend> bus =
      openBusBackend(server.setting(), TIMEOUT_SECONDS).backend;
  require(bus != nullptr, "the session opens");
  require(bus->output(INSTRUMENT, "*IDN?\n", true) == BUS_OK, "the query goes out");
  const size_t count = static_cast<size_t>(data[0] & 0x3F) * 4 + 1;
  const EnterRules rules = {(data[0] & 0x40) == 0, (data[0] & 0x80) != 0, '\n'};
  enterUntilAnError(*bus, count, rules);
  return 0;
}
