// A stand-in for Linux's usbtmc driver and a USBTMC device, for tests only:
// preloaded (LD_PRELOAD) into a program, it answers open, close, read,
// write, ioctl and poll for one device node and passes every other call
// on (poll and ppoll both). The device is a USB488 instrument that serves its USBTMC messages
// from the simulated bus: a DEV_DEP_MSG_OUT addresses the instrument to
// listen and sends the data (EOI with EOM), a REQUEST_DEV_DEP_MSG_IN
// addresses it to talk and answers with what it sends, EOM with EOI, and a
// device clear is SDC. So the simulated bus's trace shows what the device
// passed on.
//
// QVX_USBTMC_STANDIN configures it: the simulated bus's KEY=VALUE options
// and its own: node=PATH (the node it answers, default /dev/usbtmc-standin),
// short=N (a reply carries at most N bytes, its message going on), unplug=N
// (the device goes away when asked for a reply after N replies), caps=N
// (the USB488 capabilities GET_CAPS gives, default 6: REN control and
// 488.2), api=N (the driver's API version, default 3), access=denied
// (opening fails with EACCES). An open under a value that differs from the
// previous open's plugs in a fresh device, so that each test gets its own.
// Devices as found in the field: tag=+N (a reply's
// bTag is the request's plus N, its bTagInverse consistent), packet=N (bulk
// packets of N bytes, and no zero-length packet after a transfer that ends
// on a packet boundary), abort=required (a Bulk-IN or Bulk-OUT transfer that
// the host left unfinished holds the device, which answers nothing more
// until the host aborts it), take=N (the device takes its first N bulk-out
// transfers and no more, holding the next one's), state=PATH (where the
// device keeps, from one program to the next, that it is held), log=PATH
// (the device's control requests and the close, one line each).
//
// What the driver does, as its source shows, and so this does: the plain
// read() asks for one transfer and returns what it carried (0 for a
// malformed reply), sets the attributes USBTMC_IOCTL_MSG_IN_ATTR gives,
// and waits uninterruptibly up to the file's time-out (100 ms at least)
// for it, failing with ETIMEDOUT and leaving the request with the device;
// the plain write() sends one transfer with EOM as USBTMC_IOCTL_EOM_ENABLE
// says, and fails with EBUSY while all URBs are taken by asynchronous
// writes. The asynchronous USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ, poll,
// USBTMC_IOCTL_WRITE_RESULT, CANCEL_IO and CLEANUP_IO follow the driver's
// URB bookkeeping (4096-byte URBs; the first READ submits and gives EAGAIN;
// a short packet ends a read, which returns 1). An unplugged device fails
// the URB in flight with EPROTO, every later call with ENODEV, and poll
// gives POLLHUP. An unknown ioctl gives EBADRQC. A synchronous
// USBTMC_IOCTL_READ or WRITE is not modelled (EINVAL).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/bus_codes.h"
#include "backends/sim/simulated_bus.h"

namespace {

constexpr size_t HEADER = 12;
constexpr size_t URB = 4096;
constexpr int URBS_IN_FLIGHT = 16;
constexpr unsigned MIN_TIMEOUT_MS = 100;
constexpr unsigned CONTROL_TIMEOUT_MS = 5000;
constexpr double SLICE_SECONDS = 0.02;  // the device looks for a clear this often

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Config {
  std::string text;  // as QVX_USBTMC_STANDIN gave it
  std::string node = "/dev/usbtmc-standin";
  size_t shortest = SIZE_MAX;
  std::optional<size_t> unplugAfter;
  unsigned char caps = USBTMC488_CAPABILITY_SIMPLE | USBTMC488_CAPABILITY_488_DOT_2;
  unsigned api = 3;
  bool denied = false;
  unsigned tagOffset = 0;
  size_t packet = 0;  // 0: every transfer ends in a short packet
  bool abortRequired = false;
  std::optional<size_t> take;
  std::string state, log;
  SimOptions sim;
};

Config readConfig(const std::string& text) {
  Config config;
  config.text = text;
  std::string simText;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::string key = item.substr(0, item.find('='));
    const std::string rest = item.substr(std::min(item.size(), key.size() + 1));
    if (key == "node") config.node = rest;
    else if (key == "short") config.shortest = std::stoul(rest);
    else if (key == "unplug") config.unplugAfter = std::stoul(rest);
    else if (key == "caps") config.caps = static_cast<unsigned char>(std::stoul(rest));
    else if (key == "api") config.api = static_cast<unsigned>(std::stoul(rest));
    else if (item == "access=denied") config.denied = true;
    else if (key == "tag") config.tagOffset = static_cast<unsigned>(std::stoul(rest));
    else if (key == "packet") config.packet = std::stoul(rest);
    else if (item == "abort=required") config.abortRequired = true;
    else if (key == "take") config.take = std::stoul(rest);
    else if (key == "state") config.state = rest;
    else if (key == "log") config.log = rest;
    else simText += (simText.empty() ? "" : ",") + item;
    start = comma + 1;
  }
  std::string problem;
  if (auto sim = parseSimOptions(simText, problem)) {
    config.sim = *sim;
  } else {
    std::fprintf(stderr, "usbtmc stand-in: %s\n", problem.c_str());
    std::abort();
  }
  return config;
}

struct Urb {
  std::string data;
  int status = 0;
};

// A bulk-in transfer the device has ready, as its packets go to the host.
struct Transfer {
  std::string bytes;
  bool endsShort = true;  // its last packet is short (or a zero-length one follows)
  std::optional<uint8_t> tag;  // the request it answers
};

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

// Whether the device was left held by an earlier program, and noting it
// for the next; a line of the device's log.
bool heldBefore(const Config& config);
void noteHeld(const Config& config, bool held);
void deviceLog(const Config& config, const std::string& line);

// The driver's state for the one open file and the device behind it. The
// device runs on a thread of its own, which alone touches the simulated bus.
class Device {
 public:
  explicit Device(Config config) : config_(std::move(config)) {
    held_ = heldBefore(config_);
    std::thread([this] { run(); }).detach();
  }

  const Config& config() const { return config_; }
  bool gone() {
    std::lock_guard<std::mutex> lock(m_);
    return zombie_;
  }

  int openFile() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard<std::mutex> lock(m_);
    fd_ = fd;
    timeoutMs_ = 5000;
    eom_ = 1;
    inStatus_ = outStatus_ = 0;
    return fd;
  }
  int fd() {
    std::lock_guard<std::mutex> lock(m_);
    return fd_;
  }
  void closeFile() {
    std::unique_lock<std::mutex> lock(m_);
    // flush: up to a second for URBs in flight, then they are killed
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return submittedIn_ + submittedOut_ == 0; });
    kill(lock);
    anchor_.clear();
    noteHeld(config_, config_.abortRequired && (held_ || inTag_ || outTag_));
    deviceLog(config_, "close");
    const int fd = fd_;
    fd_ = -1;
    lock.unlock();
    real<int (*)(int)>("close")(fd);
  }

  short pollMask() {
    std::lock_guard<std::mutex> lock(m_);
    if (zombie_) return POLLHUP | POLLERR;
    short mask = 0;
    if (submittedIn_ + submittedOut_ == 0) mask |= POLLOUT | POLLWRNORM;
    if (!anchor_.empty()) mask |= POLLIN | POLLRDNORM;
    if (inStatus_ != 0 || outStatus_ != 0) mask |= POLLERR;
    return mask;
  }

  ssize_t plainWrite(const char* bytes, size_t count);
  ssize_t plainRead(char* buffer, size_t count);
  int ioctlCall(unsigned long request, void* argument);

 private:
  int fail(int error) {
    errno = error;
    return -1;
  }
  void wake() {
    cv_.notify_all();
    if (fd_ >= 0) eventfd_write(fd_, 1);
  }
  // The device's packets go into the submitted URBs, each done when full
  // or at a short packet; a transfer that ends without one leaves its URB
  // open for the next transfer's bytes.
  void match() {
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
  void queue(std::string reply, uint8_t tag) {
    const bool endsShort = config_.packet == 0 || reply.size() % config_.packet != 0;
    endpoint_.push_back({std::move(reply), endsShort, tag});
  }
  void kill(std::unique_lock<std::mutex>&) {
    filling_.clear();  // what a killed URB held is lost to the host
    for (; submittedIn_ > 0; --submittedIn_) anchor_.push_back({"", -ENOENT});
    out_.clear();
    submittedOut_ = 0;
    wake();
  }
  int sendAsync(usbtmc_message& message);
  int readAsync(usbtmc_message& message);
  int control(std::function<void(SimulatedBus&)> job);
  // The device's control endpoint.
  int controlRequest(usbtmc_ctrlrequest& request);
  std::string answerControl(const usbtmc_request& request);
  std::string initiateAbortIn(uint8_t tag);
  std::string initiateAbortOut(uint8_t tag);
  // The driver's own aborts, which name the tags of its own last read() and
  // write().
  int driverAbortIn();
  int driverAbortOut();
  bool takes() const { return !config_.take || taken_ < *config_.take || outReleased_; }
  void run();
  void serve(SimulatedBus& bus, const std::string& message);
  void answer(SimulatedBus& bus, uint8_t tag, uint32_t asked);
  void unplug();

  Config config_;
  std::mutex m_;
  std::condition_variable cv_;
  int fd_ = -1;
  bool zombie_ = false;
  unsigned timeoutMs_ = 5000;
  uint8_t eom_ = 1;
  uint8_t attributes_ = 0;
  uint8_t tag_ = 1;
  int inStatus_ = 0, outStatus_ = 0;
  uint32_t outDone_ = 0;
  int submittedIn_ = 0, submittedOut_ = 0;
  std::deque<Urb> anchor_;
  std::deque<std::string> out_;       // bulk-out transfers not yet taken by the device
  std::deque<Transfer> endpoint_;  // replies not yet taken by a URB
  std::string filling_;               // the open URB's bytes
  std::optional<uint8_t> inTag_;      // the Bulk-IN transfer in progress
  std::optional<uint8_t> outTag_;     // a Bulk-OUT transfer the device holds
  bool held_ = false;                 // held since an earlier program
  bool outReleased_ = false;
  size_t taken_ = 0;                  // bulk-out transfers taken
  uint8_t lastRead_ = 0, lastWrite_ = 0;  // the driver's tags for its aborts
  std::deque<std::function<void(SimulatedBus&)>> jobs_;
  unsigned clears_ = 0;  // a clear abandons the request being served
  size_t replies_ = 0;
};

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
    outDone_ += static_cast<uint32_t>(message.size());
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
    if (id == 2) inTag_ = static_cast<uint8_t>(message[1]);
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
  const auto replyTag = static_cast<uint8_t>((tag - 1 + config_.tagOffset) % 255 + 1);
  std::string reply = header(2, replyTag, static_cast<uint32_t>(stored), end ? 1 : 0) + got;
  reply.resize((reply.size() + 3) & ~size_t{3}, '\0');
  std::lock_guard<std::mutex> lock(m_);
  if (clears_ != clearsAtStart) return;
  queue(std::move(reply), tag);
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

int Device::control(std::function<void(SimulatedBus&)> job) {
  std::unique_lock<std::mutex> lock(m_);
  auto done = std::make_shared<bool>(false);
  jobs_.push_back([this, done, job](SimulatedBus& bus) {
    job(bus);
    std::lock_guard<std::mutex> guard(m_);
    *done = true;
    cv_.notify_all();
  });
  cv_.notify_all();
  if (!cv_.wait_for(lock, std::chrono::milliseconds(CONTROL_TIMEOUT_MS), [&] { return *done; }))
    return fail(ETIMEDOUT);
  return 0;
}

int Device::sendAsync(usbtmc_message& message) {
  std::lock_guard<std::mutex> lock(m_);
  message.transferred = 0;
  if ((message.flags & USBTMC_FLAG_APPEND) == 0) outStatus_ = 0, outDone_ = 0;
  if (submittedOut_ + submittedIn_ >= URBS_IN_FLIGHT) return fail(EAGAIN);
  // A device that takes no more sees the held transfer's header alone.
  if (!takes() && !outTag_ && message.transfer_size >= 2)
    outTag_ = static_cast<const uint8_t*>(message.message)[1];
  out_.emplace_back(static_cast<const char*>(message.message), static_cast<size_t>(message.transfer_size));
  ++submittedOut_;
  message.transferred = message.transfer_size;
  cv_.notify_all();
  return 0;
}

int Device::readAsync(usbtmc_message& message) {
  std::lock_guard<std::mutex> lock(m_);
  message.transferred = 0;
  auto finish = [&](int result) {
    submittedIn_ = 0;
    anchor_.clear();
    inStatus_ = 0;
    return result;
  };
  if (inStatus_ != 0) {
    const int error = -inStatus_;
    finish(0);
    return fail(error);
  }
  const bool again = anchor_.empty();
  const int used = submittedIn_ + static_cast<int>(anchor_.size());
  const int wanted = static_cast<int>((message.transfer_size + URB - 1) / URB);
  submittedIn_ += std::clamp(wanted - used, 0, URBS_IN_FLIGHT - used);
  match();
  if (again) return fail(EAGAIN);
  uint32_t done = 0;
  while (done < message.transfer_size) {
    if (anchor_.empty()) break;
    const Urb urb = anchor_.front();
    anchor_.pop_front();
    const size_t part = std::min<size_t>(urb.data.size(), message.transfer_size - done);
    std::memcpy(static_cast<char*>(message.message) + done, urb.data.data(), part);
    done += static_cast<uint32_t>(part);
    message.transferred = done;
    if (urb.status != 0) {
      const int error = inStatus_ != 0 ? -inStatus_ : -urb.status;
      finish(0);
      return fail(error);
    }
    if (urb.data.size() < URB) return finish(1);
  }
  return 0;
}

ssize_t Device::plainWrite(const char* bytes, size_t count) {
  std::unique_lock<std::mutex> lock(m_);
  if (zombie_) return fail(ENODEV);
  if (submittedOut_ >= URBS_IN_FLIGHT) return fail(EBUSY);
  std::string message = header(1, tag_, static_cast<uint32_t>(count), eom_) + std::string(bytes, count);
  lastWrite_ = tag_;
  tag_ = static_cast<uint8_t>(tag_ + 1 == 256 ? 1 : tag_ + 1);
  message.resize((message.size() + 3) & ~size_t{3}, '\0');
  out_.push_back(std::move(message));
  ++submittedOut_;
  cv_.notify_all();
  // Uninterruptible: a signal does not end this wait.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [&] { return submittedOut_ == 0; })) {
    kill(lock);
    return fail(ETIMEDOUT);
  }
  return static_cast<ssize_t>(count);
}

ssize_t Device::plainRead(char* buffer, size_t count) {
  std::unique_lock<std::mutex> lock(m_);
  if (zombie_) return fail(ENODEV);
  const uint8_t tag = tag_;
  lastWrite_ = tag;
  tag_ = static_cast<uint8_t>(tag_ + 1 == 256 ? 1 : tag_ + 1);
  // As the driver's source has it: the tag after the request's.
  lastRead_ = tag_;
  out_.push_back(header(2, tag, static_cast<uint32_t>(count), 0));
  ++submittedOut_;
  cv_.notify_all();
  const bool answered = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs_),
                                     [&] { return !endpoint_.empty() || zombie_; });
  if (zombie_) return fail(EPROTO);
  if (!answered) return fail(ETIMEDOUT);  // the request stays with the device
  const std::string reply = endpoint_.front().bytes;
  endpoint_.pop_front();
  if (reply.size() < HEADER || reply[0] != 2 || static_cast<uint8_t>(reply[1]) != tag) return 0;
  const size_t size = std::min<size_t>({sizeOf(reply), count, reply.size() - HEADER});
  attributes_ = static_cast<uint8_t>(reply[8]);
  std::memcpy(buffer, reply.data() + HEADER, size);
  return static_cast<ssize_t>(size);
}

template <class T>
T& argumentAs(void* argument) {
  return *static_cast<T*>(argument);
}

int Device::ioctlCall(unsigned long request, void* argument) {
  if (gone()) return fail(ENODEV);
  switch (request) {
    case USBTMC_IOCTL_API_VERSION:
      argumentAs<__u32>(argument) = config_.api;
      return 0;
    case USBTMC488_IOCTL_GET_CAPS:
      argumentAs<unsigned char>(argument) = config_.caps;
      return 0;
    case USBTMC_IOCTL_SET_TIMEOUT: {
      const __u32 ms = argumentAs<__u32>(argument);
      if (ms < MIN_TIMEOUT_MS) return fail(EINVAL);
      std::lock_guard<std::mutex> lock(m_);
      timeoutMs_ = ms;
      return 0;
    }
    case USBTMC_IOCTL_GET_TIMEOUT: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u32>(argument) = timeoutMs_;
      return 0;
    }
    case USBTMC_IOCTL_EOM_ENABLE: {
      const __u8 on = argumentAs<__u8>(argument);
      if (on > 1) return fail(EINVAL);
      std::lock_guard<std::mutex> lock(m_);
      eom_ = on;
      return 0;
    }
    case USBTMC_IOCTL_CONFIG_TERMCHAR:
      // This device cannot end a reply at a character.
      return argumentAs<usbtmc_termchar>(argument).term_char_enabled != 0 ? fail(EINVAL) : 0;
    case USBTMC_IOCTL_MSG_IN_ATTR: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u8>(argument) = attributes_;
      return 0;
    }
    case USBTMC_IOCTL_CLEAR: {
      {
        std::lock_guard<std::mutex> lock(m_);
        ++clears_;
        endpoint_.clear();
      }
      return control([](SimulatedBus& bus) {
        bus.setTimeout(3600);
        bus.sendCommand("\x3F\x5E\x21\x04");
      });
    }
    case USBTMC488_IOCTL_REN_CONTROL: {
      if ((config_.caps & USBTMC488_CAPABILITY_SIMPLE) == 0) return fail(EINVAL);
      const bool on = argumentAs<unsigned char>(argument) != 0;
      return control([on](SimulatedBus& bus) { bus.remoteEnable(on); });
    }
    case USBTMC_IOCTL_WRITE: {
      auto& message = argumentAs<usbtmc_message>(argument);
      return (message.flags & USBTMC_FLAG_ASYNC) ? sendAsync(message) : fail(EINVAL);
    }
    case USBTMC_IOCTL_READ: {
      auto& message = argumentAs<usbtmc_message>(argument);
      return (message.flags & USBTMC_FLAG_ASYNC) ? readAsync(message) : fail(EINVAL);
    }
    case USBTMC_IOCTL_WRITE_RESULT: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u32>(argument) = outDone_;
      return outStatus_ != 0 ? fail(-outStatus_) : 0;
    }
    case USBTMC_IOCTL_CANCEL_IO: {
      std::unique_lock<std::mutex> lock(m_);
      inStatus_ = outStatus_ = -ECANCELED;
      kill(lock);
      return 0;
    }
    case USBTMC_IOCTL_CLEANUP_IO: {
      std::unique_lock<std::mutex> lock(m_);
      kill(lock);
      anchor_.clear();
      inStatus_ = outStatus_ = 0;
      outDone_ = 0;
      return 0;
    }
    case USBTMC_IOCTL_CTRL_REQUEST:
      return controlRequest(argumentAs<usbtmc_ctrlrequest>(argument));
    case USBTMC_IOCTL_CLEAR_OUT_HALT: {
      std::lock_guard<std::mutex> lock(m_);
      deviceLog(config_, "CLEAR_FEATURE ENDPOINT_HALT bulk-out");
      return 0;
    }
    case USBTMC_IOCTL_ABORT_BULK_IN:
      return driverAbortIn();
    case USBTMC_IOCTL_ABORT_BULK_OUT:
      return driverAbortOut();
    default:
      return fail(EBADRQC);
  }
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

constexpr uint8_t GET_DESCRIPTOR = 6;

std::string statusBytes(uint8_t status, uint8_t second, size_t length) {
  std::string bytes(length, '\0');
  bytes[0] = static_cast<char>(status);
  if (length > 1) bytes[1] = static_cast<char>(second);
  return bytes;
}

// One USBTMC interface: bulk-out 0x02, bulk-in 0x81 (packets as set, else
// high speed's 512 bytes), interrupt-in 0x83.
std::string configurationDescriptor(size_t packet) {
  const int in = static_cast<int>(packet == 0 ? 512 : packet);
  const int bytes[] = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
                       9, 4, 0, 0, 3, 0xFE, 3, 1, 0,
                       7, 5, 0x02, 2, in & 0xFF, in >> 8, 0,
                       7, 5, 0x81, 2, in & 0xFF, in >> 8, 0,
                       7, 5, 0x83, 3, 2, 0, 1};
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

}  // namespace

// The device's view of INITIATE_ABORT_BULK_IN: the transfer of that tag is
// ended with a short packet and nothing it had queued is kept.
std::string Device::initiateAbortIn(uint8_t tag) {
  std::string words = "INITIATE_ABORT_BULK_IN bTag " + std::to_string(tag) + ": ";
  std::string answer;
  if (inTag_ && *inTag_ == tag) {
    ++clears_;  // the request being served is abandoned
    endpoint_.clear();
    endpoint_.push_back({"", true, std::nullopt});
    inTag_.reset();
    held_ = false;
    match();
    wake();
    answer = statusBytes(USBTMC_STATUS_SUCCESS, tag, 2);
    words += "STATUS_SUCCESS";
  } else if (inTag_ || !endpoint_.empty()) {
    answer = statusBytes(USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, inTag_.value_or(0), 2);
    words += "STATUS_TRANSFER_NOT_IN_PROGRESS";
  } else {
    answer = statusBytes(USBTMC_STATUS_FAILED, 0, 2);
    words += "STATUS_FAILED";
  }
  deviceLog(config_, words);
  return answer;
}

std::string Device::initiateAbortOut(uint8_t tag) {
  std::string words = "INITIATE_ABORT_BULK_OUT bTag " + std::to_string(tag) + ": ";
  if (outTag_ && *outTag_ == tag) {
    outTag_.reset();
    outReleased_ = true;
    held_ = false;
    out_.clear();
    submittedOut_ = 0;
    wake();
    deviceLog(config_, words + "STATUS_SUCCESS");
    return statusBytes(USBTMC_STATUS_SUCCESS, tag, 2);
  }
  const uint8_t status = outTag_ ? USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS : USBTMC_STATUS_FAILED;
  deviceLog(config_, words + (outTag_ ? "STATUS_TRANSFER_NOT_IN_PROGRESS" : "STATUS_FAILED"));
  return statusBytes(status, 0, 2);
}

std::string Device::answerControl(const usbtmc_request& request) {
  const uint8_t tag = static_cast<uint8_t>(request.wValue);
  switch (request.bRequest) {
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_IN:
      return request.wIndex == 0x81 ? initiateAbortIn(tag) : std::string();
    case USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS: {
      const bool queued = !endpoint_.empty();
      deviceLog(config_, std::string("CHECK_ABORT_BULK_IN_STATUS: ") +
                             (queued ? "STATUS_PENDING" : "STATUS_SUCCESS"));
      return queued ? statusBytes(USBTMC_STATUS_PENDING, 1, 8) : statusBytes(USBTMC_STATUS_SUCCESS, 0, 8);
    }
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT:
      return request.wIndex == 0x02 ? initiateAbortOut(tag) : std::string();
    case USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS:
      deviceLog(config_, "CHECK_ABORT_BULK_OUT_STATUS: STATUS_SUCCESS");
      return statusBytes(USBTMC_STATUS_SUCCESS, 0, 8);
    default:
      return {};
  }
}

// As the driver passes a control request on: at most 4096 bytes, the
// device's answer copied back, its length returned; a request the device
// does not know is stalled (EPIPE).
int Device::controlRequest(usbtmc_ctrlrequest& request) {
  if (request.req.wLength > URB) return fail(EMSGSIZE);
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(m_);
    const bool standard = (request.req.bRequestType & 0x60) == 0;
    if (standard && request.req.bRequest == GET_DESCRIPTOR && (request.req.wValue >> 8) == 2)
      answer = configurationDescriptor(config_.packet);
    else if (!standard)
      answer = answerControl(request.req);
  }
  if (answer.empty()) return fail(EPIPE);
  const size_t n = std::min<size_t>(answer.size(), request.req.wLength);
  std::memcpy(request.data, answer.data(), n);
  return static_cast<int>(n);
}

// The driver's USBTMC_IOCTL_ABORT_BULK_IN: the same requests, for the tag
// of its own last read() (after which it has counted on by one).
int Device::driverAbortIn() {
  std::unique_lock<std::mutex> lock(m_);
  const std::string status = initiateAbortIn(lastRead_);
  if (static_cast<uint8_t>(status[0]) == USBTMC_STATUS_FAILED) return 0;
  if (static_cast<uint8_t>(status[0]) == USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS) return fail(ENOMSG);
  endpoint_.clear();
  filling_.clear();
  return 0;
}

int Device::driverAbortOut() {
  std::unique_lock<std::mutex> lock(m_);
  const std::string status = initiateAbortOut(lastWrite_);
  return static_cast<uint8_t>(status[0]) == USBTMC_STATUS_SUCCESS ? 0 : fail(EPERM);
}

namespace {

std::atomic<Device*> theDevice{nullptr};
auto& configuring = *new std::mutex;

// The configuration as QVX_USBTMC_STANDIN gives it now, parsed once per
// value; nullptr without one.
const Config* config() {
  // Never destroyed: calls come until the process has ended.
  static auto* lastText = new std::string;
  static auto* last = new std::unique_ptr<Config>;
  const char* value = std::getenv("QVX_USBTMC_STANDIN");
  if (value == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(configuring);
  if (!*last || *lastText != value) {
    *last = std::make_unique<Config>(readConfig(value));
    *lastText = value;
  }
  return last->get();
}

// The device behind fd, once a program has opened its node: a program that
// never does runs as without the stand-in.
Device* opened(int fd) {
  Device* d = theDevice.load();
  return d != nullptr && fd >= 0 && d->fd() == fd ? d : nullptr;
}

bool isNode(const char* path) {
  const Config* now = path != nullptr ? config() : nullptr;
  return now != nullptr && now->node == path;
}

// The device it replaces is left as it is: its thread may wait on its bus.
int openNode() {
  const Config now = *config();
  Device* d = theDevice.load();
  if (d == nullptr || d->config().text != now.text) {
    static auto* everyDevice = new std::vector<std::unique_ptr<Device>>;
    d = everyDevice->emplace_back(std::make_unique<Device>(now)).get();
    theDevice = d;
  }
  if (d->gone()) {
    errno = ENOENT;
    return -1;
  }
  if (d->config().denied) {
    errno = EACCES;
    return -1;
  }
  return d->openFile();
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// A ppoll time-out as poll's, rounded up; -1 for none.
int millisOf(const timespec* timeout) {
  if (timeout == nullptr) return -1;
  const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// One poll: the node's own state beside the real descriptors; the node's
// event descriptor stands in its place and wakes the wait on every change.
int pollWithNode(pollfd* fds, nfds_t n, int timeoutMs, Device& d) {
  auto realPoll = real<int (*)(pollfd*, nfds_t, int)>("poll");
  const int node = d.fd();
  std::vector<pollfd> copy(fds, fds + n);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const short mask = d.pollMask();
    bool nodeReady = false;
    for (nfds_t i = 0; i < n; ++i) {
      copy[i] = {fds[i].fd, fds[i].fd == node ? short(POLLIN) : fds[i].events, 0};
      if (fds[i].fd == node && (mask & (fds[i].events | POLLHUP | POLLERR))) nodeReady = true;
    }
    const int wait = nodeReady ? 0 : timeoutMs < 0 ? -1 : msUntil(deadline);
    const int result = realPoll(copy.data(), n, wait);
    if (result < 0) return result;
    int ready = 0;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == node) {
        eventfd_t drained;
        if (copy[i].revents & POLLIN) eventfd_read(node, &drained);
        fds[i].revents = static_cast<short>(mask & (fds[i].events | POLLHUP | POLLERR));
      } else {
        fds[i].revents = copy[i].revents;
      }
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0 || (timeoutMs >= 0 && msUntil(deadline) == 0)) return ready;
  }
}

int openOrPassOn(const char* name, const char* path, int flags, va_list rest) {
  if (isNode(path)) return openNode();
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openOrPassOn("open", path, flags, rest);
  va_end(rest);
  return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openOrPassOn("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
  if (Device* d = opened(fd)) {
    d->closeFile();
    return 0;
  }
  return real<int (*)(int)>("close")(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  if (Device* d = opened(fd)) return d->plainRead(static_cast<char*>(buffer), count);
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t count) {
  if (Device* d = opened(fd)) return d->plainWrite(static_cast<const char*>(bytes), count);
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, count);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (Device* d = opened(fd)) return d->ioctlCall(request, argument);
  return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t n, int timeoutMs) {
  for (nfds_t i = 0; i < n; ++i)
    if (Device* d = opened(fds[i].fd)) return pollWithNode(fds, n, timeoutMs, *d);
  return real<int (*)(pollfd*, nfds_t, int)>("poll")(fds, n, timeoutMs);
}

// The signal mask is not modelled: the callers here pass none.
__attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t n, const timespec* timeout,
                                                 const sigset_t* mask) {
  for (nfds_t i = 0; i < n; ++i)
    if (Device* d = opened(fds[i].fd)) return pollWithNode(fds, n, millisOf(timeout), *d);
  return real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll")(fds, n, timeout,
                                                                                    mask);
}

}  // extern "C"
