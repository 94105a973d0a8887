// The device's bulk endpoints, on its own thread: it takes the bulk-out
// transfers in order (as many as take= lets it), passes each message on to
// the simulated bus, and queues its replies for the bulk-in endpoint, in
// packets that end short unless packet= makes them end on a boundary. A
// clear abandons the reply being gathered. A device held by a transfer
// left unfinished answers nothing; whether it is held outlives the program
// in state=, and its log= gets a line per control request and close.
#include "standin_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "backends/bus_codes.h"

namespace usbtmc_standin {

std::string header(uint8_t id, uint8_t tag, uint32_t size, uint8_t attributes) {
  std::string bytes(HEADER, '\0');
  bytes[0] = static_cast<char>(id);
  bytes[1] = static_cast<char>(tag);
  bytes[2] = static_cast<char>(static_cast<uint8_t>(~tag));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(size >> (8 * i));
  bytes[8] = static_cast<char>(attributes);
  return bytes;
}

uint32_t sizeOf(const std::string& bytes) {
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 + i])) << (8 * i);
  return size;
}

Device::Device(Config config) : config_(std::move(config)) {
  held_ = heldBefore(config_);
  std::thread([this] { run(); }).detach();
}

void Device::match() {
  while (!endpoint_.empty() && submittedIn_ > 0) {
    Transfer& transfer = endpoint_.front();
    const size_t n = std::min(URB - filling_.size(), transfer.bytes.size());
    filling_.append(transfer.bytes, 0, n);
    transfer.bytes.erase(0, n);
    const bool sent = transfer.bytes.empty();
    const bool done = filling_.size() == URB || (sent && transfer.endsShort);
    if (sent) {
      if (transfer.tag && transfer.tag == inTag_) inTag_.reset();
      endpoint_.pop_front();
    }
    if (done) {
      anchor_.push_back({std::move(filling_), 0});
      filling_.clear();
      --submittedIn_;
    }
  }
}

void Device::queue(std::string reply, uint8_t tag) {
  const bool endsShort = config_.packet == 0 || reply.size() % config_.packet != 0;
  endpoint_.push_back({std::move(reply), endsShort, tag});
}

void Device::kill(std::unique_lock<std::mutex>&) {
  filling_.clear();  // what a killed URB held is lost to the host
  for (; submittedIn_ > 0; --submittedIn_) anchor_.push_back({"", -ENOENT});
  out_.clear();
  submittedOut_ = 0;
  wake();
}

void Device::run() {
  SimulatedBus bus(config_.sim, SLICE_SECONDS);
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return !jobs_.empty() || (!out_.empty() && takes()); });
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job(bus);
      lock.lock();
      continue;
    }
    std::string message = std::move(out_.front());
    out_.pop_front();
    --submittedOut_;
    ++taken_;
    (config_.lateCount ? uncounted_ : outDone_) += static_cast<uint32_t>(message.size());
    wake();
    lock.unlock();
    serve(bus, message);
    lock.lock();
  }
}

void Device::serve(SimulatedBus& bus, const std::string& message) {
  if (message.size() < HEADER) return;
  const auto id = static_cast<uint8_t>(message[0]);
  const uint32_t size = sizeOf(message);
  bus.setTimeout(3600);
  {
    std::lock_guard<std::mutex> lock(m_);
    if (held_ || outTag_) return;  // held: it answers nothing
    // The Bulk-IN transfer in progress bears the device's own bTag.
    if (id == 2) inTag_ = deviceTag(static_cast<uint8_t>(message[1]));
  }
  if (id == 1) {
    bus.sendCommand("\x3F\x5E\x21");
    bus.sendData(TextView(message).substr(HEADER, size), (message[8] & 1) != 0);
  } else if (id == 2) {
    answer(bus, static_cast<uint8_t>(message[1]), size);
  }
}

void Device::answer(SimulatedBus& bus, uint8_t tag, uint32_t asked) {
  unsigned clearsAtStart;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (config_.unplugAfter && replies_ >= *config_.unplugAfter) return unplug();
    clearsAtStart = clears_;
  }
  bus.sendCommand("\x3F\x3E\x41");
  const size_t want = std::min<size_t>(asked, config_.shortest);
  std::string got(want, '\0');
  size_t stored = 0;
  bool end = false;
  bus.setTimeout(SLICE_SECONDS);
  while (stored < want && !end) {
    size_t n = 0;
    int termination = 0;
    const int result = bus.receiveData(got.data() + stored, want - stored, true, -1, n, termination);
    stored += n;
    end = (termination & BUS_TERM_EOI) != 0;
    if (result == BUS_OK) break;
    std::lock_guard<std::mutex> lock(m_);
    if (result != BUS_E_TIMEOUT || clears_ != clearsAtStart || zombie_) return;
  }
  got.resize(stored);
  const uint8_t replyTag = deviceTag(tag);
  std::string reply = header(2, replyTag, static_cast<uint32_t>(stored), end ? 1 : 0) + got;
  reply.resize((reply.size() + 3) & ~size_t{3}, '\0');
  std::lock_guard<std::mutex> lock(m_);
  if (clears_ != clearsAtStart) return;
  queue(std::move(reply), replyTag);
  ++replies_;
  match();
  wake();
}

void Device::unplug() {
  zombie_ = true;
  if (submittedIn_ > 0 && inStatus_ == 0) inStatus_ = -EPROTO;
  for (; submittedIn_ > 0; --submittedIn_) anchor_.push_back({"", -EPROTO});
  wake();
}

bool heldBefore(const Config& config) {
  if (config.state.empty()) return false;
  FILE* file = std::fopen(config.state.c_str(), "r");
  if (file == nullptr) return false;
  char word[8] = {};
  const bool held = std::fgets(word, sizeof word, file) != nullptr && std::strncmp(word, "held", 4) == 0;
  std::fclose(file);
  return held;
}

void noteHeld(const Config& config, bool held) {
  if (config.state.empty()) return;
  if (FILE* file = std::fopen(config.state.c_str(), "w")) {
    std::fputs(held ? "held\n" : "ready\n", file);
    std::fclose(file);
  }
}

void deviceLog(const Config& config, const std::string& line) {
  if (config.log.empty()) return;
  if (FILE* file = std::fopen(config.log.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace usbtmc_standin
