#include "server/usb_function.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "runtime/deadline.h"
#include "runtime/outside_text.h"

namespace {

constexpr uint16_t FULL_SPEED_PACKET = 64;
constexpr uint16_t HIGH_SPEED_PACKET = 512;
constexpr uint16_t INTERRUPT_PACKET = 8;
constexpr uint8_t FULL_SPEED_INTERVAL = 1;  // frames of 1 ms
constexpr uint8_t HIGH_SPEED_INTERVAL = 4;  // 2^(4-1) microframes: 1 ms
constexpr int EVENTS_AT_ONCE = 4;
constexpr int TRANSFERS_IN_FLIGHT = 32;
// How long a class request waits for a bulk-out transfer's end that the
// kernel may not have handed over yet.
constexpr long SETTLE_NANOSECONDS = 5'000'000;

void le16(Text& text, uint16_t value) {
  text += static_cast<char>(value & 0xFF);
  text += static_cast<char>(value >> 8);
}

void le32(Text& text, uint32_t value) {
  le16(text, static_cast<uint16_t>(value & 0xFFFF));
  le16(text, static_cast<uint16_t>(value >> 16));
}

void endpoint(Text& text, uint8_t address, uint8_t type, uint16_t packet, uint8_t interval) {
  text += {7, USB_DT_ENDPOINT, static_cast<char>(address), static_cast<char>(type)};
  le16(text, packet);
  text += static_cast<char>(interval);
}

// The interface and its three endpoints at one speed.
Text interfaceDescriptors(uint16_t bulkPacket, uint8_t interval) {
  Text text = {9, USB_DT_INTERFACE, 0, 0, 3, static_cast<char>(0xFE), 3, 1, 1};
  endpoint(text, USBTMC_BULK_OUT, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
  endpoint(text, USBTMC_BULK_IN, USB_ENDPOINT_XFER_BULK, bulkPacket, 0);
  endpoint(text, USBTMC_INTERRUPT_IN, USB_ENDPOINT_XFER_INT, INTERRUPT_PACKET, interval);
  return text;
}

// The endpoint that a request's wIndex names: FunctionFS gives the place
// of the endpoint among the descriptors (1 for the first), whatever
// address the controller gave it.
uint16_t endpointNamed(uint16_t index) {
  constexpr uint16_t BY_NUMBER[] = {0, USBTMC_BULK_OUT, USBTMC_BULK_IN, USBTMC_INTERRUPT_IN};
  const unsigned number = index & USB_ENDPOINT_NUMBER_MASK;
  return number < std::size(BY_NUMBER) ? BY_NUMBER[number] : index;
}

const char* eventName(unsigned type) {
  constexpr const char* NAMES[] = {"BIND", "UNBIND", "ENABLE", "DISABLE", "SETUP", "SUSPEND", "RESUME"};
  return type < std::size(NAMES) ? NAMES[type] : "an unknown event";
}

int openEndpoint(const std::string& dir, uint16_t address, int flags) {
  char name[8];
  std::snprintf(name, sizeof name, "ep%02x", address);
  int fd = ::open((dir + "/" + name).c_str(), flags | O_CLOEXEC);
  if (fd >= 0) return fd;
  std::snprintf(name, sizeof name, "ep%u", address & USB_ENDPOINT_NUMBER_MASK);
  return ::open((dir + "/" + name).c_str(), flags | O_CLOEXEC);
}

}  // namespace

Text usbtmcFunctionDescriptors() {
  Text counts;
  le32(counts, 4);
  le32(counts, 4);
  const Text body = counts + interfaceDescriptors(FULL_SPEED_PACKET, FULL_SPEED_INTERVAL) +
                    interfaceDescriptors(HIGH_SPEED_PACKET, HIGH_SPEED_INTERVAL);
  Text text;
  le32(text, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  le32(text, static_cast<uint32_t>(12 + body.size()));
  le32(text, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  return text + body;
}

Text usbtmcFunctionStrings() {
  Text strings;
  le16(strings, 0x0409);
  strings += "USBTMC USB488";
  strings += '\0';
  Text text;
  le32(text, FUNCTIONFS_STRINGS_MAGIC);
  le32(text, static_cast<uint32_t>(16 + strings.size()));
  le32(text, 1);
  le32(text, 1);
  return text + strings;
}

// One transfer handed to the kernel; its buffer lives until it ends.
struct AioTransfer {
  iocb block{};
  Text buffer;
  bool cancelled = false;
};

class UsbFunction : public UsbtmcDeviceEndpoints {
 public:
  UsbFunction() = default;
  ~UsbFunction() override;
  UsbFunction(const UsbFunction&) = delete;
  UsbFunction& operator=(const UsbFunction&) = delete;

  bool open(const std::string& dir, std::string& problem);
  void serve(SimulatedBus& bus, const UsbtmcDeviceOptions& options, int stopFd);

  void sendBulkIn(Text transfer) override {
    if (auto queued = submit(bulkInFd_, IOCB_CMD_PWRITE, std::move(transfer)))
      bulkIn_.push_back(std::move(queued));
  }
  void cancelBulkIn() override;
  bool bulkInQueued() const override;
  void sendInterrupt(Text packet) override { interrupt_ = submit(interruptFd_, IOCB_CMD_PWRITE, std::move(packet)); }
  bool interruptQueued() const override { return interrupt_ != nullptr; }
  void restartBulkOut() override { cancel(read_.get()); }
  void haltBulkOut() override;
  size_t packetBytes() const override { return packet_; }

 private:
  std::unique_ptr<AioTransfer> submit(int fd, uint16_t command, Text buffer);
  void cancel(AioTransfer* transfer);
  void submitRead();
  bool waitOrCutShort(Deadline deadline);
  // The transfers that have ended; with a wait, the first of them may
  // still be on its way from the kernel.
  void takeCompletions(long waitNanoseconds = 0);
  void completed(AioTransfer* transfer, long long result);
  void takeEvents();
  void onEvent(const usb_functionfs_event& event);
  void onSetup(usb_ctrlrequest setup);
  void enable();
  void disable(const char* why);

  int ep0_ = -1, bulkOutFd_ = -1, bulkInFd_ = -1, interruptFd_ = -1, haltFd_ = -1;
  int completionFd_ = -1, stopFd_ = -1;
  aio_context_t context_ = 0;
  bool enabled_ = false;
  bool answering_ = false;  // a class request's bulk-out settling is under way
  size_t packet_ = HIGH_SPEED_PACKET;
  std::unique_ptr<AioTransfer> read_, interrupt_;
  std::deque<std::unique_ptr<AioTransfer>> bulkIn_;
  std::unique_ptr<UsbtmcDevice> device_;
};

void UsbFunctionDeleter::operator()(UsbFunction* function) const { delete function; }

UsbFunction::~UsbFunction() {
  if (context_ != 0) syscall(SYS_io_destroy, context_);  // waits for what is in flight
  for (const int fd : {ep0_, bulkOutFd_, bulkInFd_, interruptFd_, haltFd_, completionFd_})
    if (fd >= 0) ::close(fd);
}

bool UsbFunction::open(const std::string& dir, std::string& problem) {
  ep0_ = ::open((dir + "/ep0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const Text descriptors = usbtmcFunctionDescriptors(), strings = usbtmcFunctionStrings();
  if (ep0_ < 0 || ::write(ep0_, descriptors.data(), descriptors.size()) < 0 ||
      ::write(ep0_, strings.data(), strings.size()) < 0) {
    problem = "cannot write the descriptors to " + neutralised(dir) + "/ep0: " + std::strerror(errno);
    return false;
  }
  bulkOutFd_ = openEndpoint(dir, USBTMC_BULK_OUT, O_RDONLY);
  // Written to only to halt bulk-out (FunctionFS's convention); without
  // blocking, as a write to an endpoint not enabled would until the host
  // configures the device again.
  haltFd_ = openEndpoint(dir, USBTMC_BULK_OUT, O_WRONLY | O_NONBLOCK);
  bulkInFd_ = openEndpoint(dir, USBTMC_BULK_IN, O_WRONLY);
  interruptFd_ = openEndpoint(dir, USBTMC_INTERRUPT_IN, O_WRONLY);
  if (bulkOutFd_ < 0 || bulkInFd_ < 0 || interruptFd_ < 0 || haltFd_ < 0) {
    problem = "cannot open the endpoints in " + neutralised(dir) + ": " + std::strerror(errno);
    return false;
  }
  completionFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (completionFd_ < 0 || syscall(SYS_io_setup, TRANSFERS_IN_FLIGHT, &context_) != 0) {
    problem = std::string("cannot set up asynchronous I/O: ") + std::strerror(errno);
    context_ = 0;
    return false;
  }
  return true;
}

std::unique_ptr<AioTransfer> UsbFunction::submit(int fd, uint16_t command, Text buffer) {
  auto transfer = std::make_unique<AioTransfer>();
  transfer->buffer = std::move(buffer);
  iocb& block = transfer->block;
  block.aio_data = reinterpret_cast<uint64_t>(transfer.get());
  block.aio_lio_opcode = command;
  block.aio_fildes = static_cast<uint32_t>(fd);
  block.aio_buf = reinterpret_cast<uint64_t>(transfer->buffer.data());
  block.aio_nbytes = transfer->buffer.size();
  block.aio_flags = IOCB_FLAG_RESFD;
  block.aio_resfd = static_cast<uint32_t>(completionFd_);
  iocb* blocks[] = {&block};
  if (syscall(SYS_io_submit, context_, 1, blocks) != 1) {
    device_->trace(std::string("a transfer could not be submitted: ") + std::strerror(errno));
    return nullptr;
  }
  return transfer;
}

void UsbFunction::cancel(AioTransfer* transfer) {
  if (transfer == nullptr || transfer->cancelled) return;
  transfer->cancelled = true;
  io_event ignored{};
  syscall(SYS_io_cancel, context_, &transfer->block, &ignored);  // its end comes as an event
}

void UsbFunction::cancelBulkIn() {
  for (const auto& transfer : bulkIn_) cancel(transfer.get());
}

bool UsbFunction::bulkInQueued() const {
  for (const auto& transfer : bulkIn_)
    if (!transfer->cancelled) return true;
  return false;
}

// A write to an OUT endpoint halts it; FunctionFS then says EBADMSG. The
// read submitted after it waits for the host to clear the halt.
void UsbFunction::haltBulkOut() {
  if (::write(haltFd_, "", 0) < 0 && errno == EBADMSG) return;
  device_->trace(std::string("the Bulk-OUT halt failed: ") + std::strerror(errno));
}

void UsbFunction::submitRead() {
  if (!enabled_ || read_) return;
  read_ = submit(bulkOutFd_, IOCB_CMD_PREAD, Text(device_->bulkOutWanted(packet_), '\0'));
}

// The bus's wait: until the deadline, or less when an event, a transfer's
// end or the stop is there to be taken; none while a class request waits
// for its answer.
bool UsbFunction::waitOrCutShort(Deadline deadline) {
  if (answering_) return false;
  pollfd fds[] = {{ep0_, POLLIN, 0}, {completionFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  timespec storage{};
  const int ready = ::ppoll(fds, std::size(fds), deadline.left(storage), nullptr);
  return ready == 0;
}

void UsbFunction::takeCompletions(long waitNanoseconds) {
  uint64_t count = 0;
  while (::read(completionFd_, &count, sizeof count) > 0) {
  }
  io_event events[TRANSFERS_IN_FLIGHT];
  timespec wait{0, waitNanoseconds};
  long n;
  while ((n = syscall(SYS_io_getevents, context_, waitNanoseconds > 0 ? 1 : 0,
                      TRANSFERS_IN_FLIGHT, events, &wait)) > 0) {
    for (long i = 0; i < n; ++i)
      completed(reinterpret_cast<AioTransfer*>(events[i].data), events[i].res);
    waitNanoseconds = 0;
    wait = {};
  }
}

void UsbFunction::completed(AioTransfer* transfer, long long result) {
  if (read_.get() == transfer) {
    const std::unique_ptr<AioTransfer> done = std::move(read_);
    const bool taken = result >= 0 && !done->cancelled;
    if (taken) {
      const auto n = static_cast<size_t>(result);
      device_->takeBulkOut(TextView(done->buffer).substr(0, n), n < done->buffer.size());
    }
    if (taken || done->cancelled) submitRead();
    return;
  }
  if (interrupt_.get() == transfer) {
    interrupt_.reset();
    return;
  }
  for (auto it = bulkIn_.begin(); it != bulkIn_.end(); ++it) {
    if (it->get() != transfer) continue;
    const bool taken = result >= 0 && !(*it)->cancelled;
    bulkIn_.erase(it);
    if (taken) device_->bulkInTaken();
    return;
  }
}

void UsbFunction::takeEvents() {
  usb_functionfs_event events[EVENTS_AT_ONCE];
  ssize_t n;
  while ((n = ::read(ep0_, events, sizeof events)) > 0)
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) onEvent(events[i]);
}

void UsbFunction::onEvent(const usb_functionfs_event& event) {
  switch (event.type) {
    case FUNCTIONFS_SETUP: return onSetup(event.u.setup);
    case FUNCTIONFS_ENABLE: return enable();
    case FUNCTIONFS_DISABLE:
    case FUNCTIONFS_UNBIND: return disable(eventName(event.type));
    default: device_->trace(eventName(event.type));
  }
}

// An IN request is answered by writing its data stage and stalled by
// reading; an OUT request the other way round (FunctionFS's convention).
void UsbFunction::onSetup(usb_ctrlrequest setup) {
  // The kernel hands a bulk-out transfer's end over a moment after the
  // host has seen it done: what the host wrote before this request is
  // taken first. The host waits for the answer meanwhile, so what it wrote
  // goes to the instrument without a wait of the bus (with a bus that
  // waits for ever for a listener, it would never be answered).
  answering_ = true;
  if (read_) takeCompletions(SETTLE_NANOSECONDS);
  answering_ = false;
  if ((setup.bRequestType & USB_RECIP_MASK) == USB_RECIP_ENDPOINT)
    setup.wIndex = endpointNamed(setup.wIndex);
  const std::optional<Text> answer = device_->control(setup);
  const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
  char none = 0;
  ssize_t done;
  if (answer && in) {
    done = ::write(ep0_, answer->data(), answer->size());
  } else if (in) {
    done = ::read(ep0_, &none, 0);
  } else {
    done = ::write(ep0_, &none, 0);
  }
  // EL2HLT: stalled as asked; EIDRM: the host gave up on the request.
  if (done < 0 && errno != EL2HLT && errno != EIDRM)
    device_->trace(std::string("the answer to the request failed: ") + std::strerror(errno));
}

void UsbFunction::enable() {
  usb_endpoint_descriptor descriptor{};
  if (::ioctl(bulkInFd_, FUNCTIONFS_ENDPOINT_DESC, &descriptor) == 0 && descriptor.wMaxPacketSize != 0)
    packet_ = descriptor.wMaxPacketSize;
  enabled_ = true;
  device_->trace("ENABLE: the host configured the device, bulk packets of " +
                 std::to_string(packet_) + " bytes");
  submitRead();
}

void UsbFunction::disable(const char* why) {
  device_->trace(std::string(why) + (enabled_ ? ": every transfer ends" : ""));
  if (!enabled_) return;
  enabled_ = false;
  cancel(read_.get());
  cancelBulkIn();
  cancel(interrupt_.get());
  device_->reset();
}

void UsbFunction::serve(SimulatedBus& bus, const UsbtmcDeviceOptions& options, int stopFd) {
  stopFd_ = stopFd;
  device_ = std::make_unique<UsbtmcDevice>(bus, *this, options,
                                           [this](Deadline deadline) { return waitOrCutShort(deadline); });
  pollfd fds[] = {{ep0_, POLLIN, 0}, {completionFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, std::size(fds), device_->busy() ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (fds[2].revents != 0) break;
    if (fds[1].revents != 0) takeCompletions();
    if (fds[0].revents != 0) takeEvents();
    if (ready == 0 && device_->busy()) device_->work();
  }
}

UsbFunctionHandle openUsbFunction(const std::string& mountDir, std::string& problem) {
  UsbFunctionHandle function(new UsbFunction);
  if (!function->open(mountDir, problem)) return nullptr;
  return function;
}

void serveUsbFunction(UsbFunctionHandle function, SimulatedBus& bus,
                      const UsbtmcDeviceOptions& options, int stopFd) {
  function->serve(bus, options, stopFd);
}
