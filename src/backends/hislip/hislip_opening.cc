// Opening a HiSLIP session: Initialize on the synchronous channel, then the
// asynchronous channel, its maximum message size, and synchronized mode.
#include "backends/hislip/hislip_client.h"

#include <algorithm>

#include "backends/bus_codes.h"

using namespace hislip;

namespace {

// Two letters that name this client's maker to the server.
constexpr uint16_t VENDOR_ID = 'Q' << 8 | 'X';
constexpr uint16_t PROTOCOL_VERSION = PROTOCOL_1_0;

std::string versionText(uint16_t version) {
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

}  // namespace

std::unique_ptr<HislipClient> HislipClient::open(const std::string& host, uint16_t port,
                                                 const std::string& name, Deadline deadline,
                                                 std::string& problem, Opening* opening) {
  Opening unasked;
  Opening& how = opening != nullptr ? *opening : unasked;
  how = {};
  auto sync = HislipChannel::connect(host, port, "sync", deadline, problem, &how.failure);
  how.connected = sync != nullptr;
  how.signalled = how.failure == ConnectFailure::SIGNALLED;
  if (!sync) return nullptr;
  std::unique_ptr<HislipClient> client(new HislipClient(std::move(sync), nullptr));
  BusOutcome result = client->initialize(name, deadline, problem);
  if (result.ok()) {
    client->async_ = HislipChannel::connect(host, port, "async", deadline, problem, &how.failure);
    how.signalled = how.failure == ConnectFailure::SIGNALLED;
    if (!client->async_) return nullptr;
    result = client->initializeAsync(deadline, problem);
  }
  if (result.ok() && client->overlapped_) {
    result = client->deviceClear(deadline);
    if (!result.ok()) problem = "the server did not take synchronized mode at a device clear";
  }
  how.signalled = how.signalled || result == BUS_SIGNALLED;
  if (!result.ok()) return nullptr;
  return client;
}

BusOutcome HislipClient::initialize(const std::string& name, Deadline deadline,
                             std::string& problem) {
  BusOutcome result = send(*sync_,
                    encodeMessage(INITIALIZE, 0, initializeParameter(PROTOCOL_VERSION, VENDOR_ID),
                                  name),
                    deadline);
  Message answer;
  if (result.ok()) result = receiveWhole(*sync_, answer, deadline);
  if (result == BUS_E_TIMEOUT) problem = "the server did not answer Initialize";
  if (!result.ok()) {
    if (problem.empty()) problem = result.words.empty() ? "the server ended the session" : result.words;
    return result;
  }
  if (answer.header.type != INITIALIZE_RESPONSE) {
    problem = "the server answered Initialize with " +
              std::string(messageTypeName(answer.header.type));
    return BUS_E_UNKNOWN;
  }
  serverVersion_ = static_cast<uint16_t>(answer.header.parameter >> 16);
  sessionId_ = static_cast<uint16_t>(answer.header.parameter & 0xFFFF);
  overlapped_ = (answer.header.control & OVERLAP_MODE) != 0;
  if (serverVersion_ >> 8 != PROTOCOL_VERSION >> 8) {
    problem = "the server speaks HiSLIP " + versionText(serverVersion_) + ", this client " +
              versionText(PROTOCOL_VERSION);
    return BUS_E_UNKNOWN;
  }
  return BusOutcome();
}

BusOutcome HislipClient::initializeAsync(Deadline deadline, std::string& problem) {
  Message answer;
  BusOutcome result = send(*async_, encodeMessage(ASYNC_INITIALIZE, 0, sessionId_), deadline);
  if (result.ok()) result = awaitAsync(ASYNC_INITIALIZE_RESPONSE, answer, deadline);
  if (result.ok())
    result = send(*async_,
                  encodeMessage(ASYNC_MAXIMUM_MESSAGE_SIZE, 0, 0, encodeSize(MAXIMUM_MESSAGE_SIZE)),
                  deadline);
  if (result.ok()) result = awaitAsync(ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, answer, deadline);
  const std::optional<uint64_t> size = decodeSize(answer.payload);
  if (result.ok() && (!size || *size == 0)) result = fatal(FATAL_UNIDENTIFIED, "no usable maximum message size");
  if (!result.ok()) {
    problem = result == BUS_E_TIMEOUT ? "the server did not answer on the asynchronous channel"
              : result.words.empty()  ? "the server ended the session on the asynchronous channel"
                                      : result.words;
    return result;
  }
  serverMaximum_ = std::min<uint64_t>(*size, MAXIMUM_MESSAGE_SIZE);
  return BusOutcome();
}
