#include "backends/vxi11/fake_gateway.h"

#include <algorithm>
#include <memory>

#include "backends/hardcopy_run.h"
#include "support/counting_image.h"

namespace vxi11test {

namespace {

constexpr uint32_t BUS_STATUS = 0x020001;
constexpr uint32_t DEVICE_CLEAR = 15;
constexpr uint32_t PARAMETER_ERROR = 5;
constexpr uint32_t REASON_END = 4;
constexpr uint32_t REASON_COUNT = 1;

struct GatewayState {
  FakeGateway gateway;
  Text image;
  size_t sent = 0;
  bool imageStarted = false;
  Text pendingReply;  // the format answer, until it is read
};

FakeReply result(Text bytes) { return {FakeReply::RESULT, std::move(bytes)}; }

// A write's data: its length is the fifth word, the bytes follow it.
FakeReply onWrite(GatewayState& state, const FakeCall& call) {
  if (state.gateway.writeError != 0) return result(Xdr().word(state.gateway.writeError).word(0).bytes);
  const TextView data = TextView(call.arguments).substr(20, call.word(4));
  if (data.find("format?") != TextView::npos) state.pendingReply = "BMP\n";
  if (data.find("hardcopy start") != TextView::npos) state.imageStarted = true;
  return result(Xdr().word(0).word(call.word(4)).bytes);
}

FakeReply onRead(GatewayState& state, const FakeCall& call) {
  if (call.word(1) > state.gateway.largestRequest)
    return result(fakeReadResult(PARAMETER_ERROR, 0, ""));
  if (!state.pendingReply.empty()) {
    const Text reply = std::move(state.pendingReply);
    state.pendingReply.clear();
    return result(fakeReadResult(0, REASON_END, reply));
  }
  if (!state.imageStarted || state.sent >= state.gateway.stopAfter)
    return state.gateway.readEnding;
  const size_t count = std::min<size_t>(
      {call.word(1), state.image.size() - state.sent, state.gateway.stopAfter - state.sent});
  const TextView piece = TextView(state.image).substr(state.sent, count);
  state.sent += count;
  const uint32_t reason = state.sent == state.image.size() ? REASON_END : REASON_COUNT;
  return result(fakeReadResult(0, reason, piece));
}

// A bus status query is answered "1" (system controller); other commands
// answer nothing.
FakeReply onDocmd(const GatewayState& state, const FakeCall& call) {
  if (state.gateway.docmdError != 0) return result(Xdr().word(state.gateway.docmdError).word(0).bytes);
  const bool status = call.word(4) == BUS_STATUS;
  return result(Xdr().word(0).opaque(status ? TextView("\0\1", 2) : TextView()).bytes);
}

}  // namespace

Text fakeReadResult(uint32_t error, uint32_t reason, TextView data) {
  return Xdr().word(error).word(reason).opaque(data).bytes;
}

FakeVxi11Server::Script fakeGatewayScript(const FakeGateway& gateway) {
  auto state = std::make_shared<GatewayState>();
  state->gateway = gateway;
  state->image = countingImage(gateway.imageSize);
  return [state](const FakeCall& call) {
    switch (call.procedure) {
      case DEVICE_WRITE: return onWrite(*state, call);
      case DEVICE_READ: return onRead(*state, call);
      case DEVICE_DOCMD: return onDocmd(*state, call);
      case DEVICE_CLEAR: return result(Xdr().word(state->gateway.clearError).bytes);
      default: return result(Xdr().word(0).bytes);  // device_clear and the like
    }
  };
}

}  // namespace vxi11test
