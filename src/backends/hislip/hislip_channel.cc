#include "backends/hislip/hislip_channel.h"

#include "backends/host_connect.h"

std::unique_ptr<HislipChannel> HislipChannel::connect(const std::string& host, uint16_t port,
                                                      const char* name, Deadline deadline,
                                                      std::string& problem,
                                                      ConnectFailure* failure) {
  HostConnection made = connectToHost(host, port, deadline, "hislip");
  if (failure != nullptr) *failure = made.failure;
  if (made.fd < 0) {
    problem = std::move(made.words);
    return nullptr;
  }
  return std::unique_ptr<HislipChannel>(new HislipChannel(made.fd, name));
}

HislipChannel::HislipChannel(int fd, const char* name)
    : stream_(fd, BUFFER_SIZE), sent_(name, true), taken_(name, false) {}

HislipChannel::~HislipChannel() = default;

Outcome HislipChannel::send(TextView bytes, Deadline deadline) {
  Outcome outcome = stream_.send(bytes, deadline);
  if (!wireTracing()) return outcome;
  if (outcome.ok()) sent_.pass(bytes);
  else sent_.failSend(bytes, outcome.words);
  return outcome;
}

Outcome HislipChannel::fill(size_t count, Deadline deadline) {
  Outcome outcome = stream_.fill(std::min(count, BUFFER_SIZE), deadline);
  if (!outcome.ok() && wireTracing()) taken_.fail(outcome.words);
  return outcome;
}
