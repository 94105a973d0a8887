#include "server/hislip_channels.h"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <vector>

#include "backends/hislip/hislip_messages.h"
#include "server/call_wait.h"
#include "server/hislip_session.h"

using namespace hislip;

namespace {

// The payload of each response message, unless the client takes less: a
// few large messages keep the cost per byte low.
constexpr size_t RESPONSE_SIZE = 1 << 20;
// How long the instrument may pause before what it sent so far goes out as
// a message of its own; after that, the session waits for it at no cost.
constexpr double FLUSH_SECONDS = 0.05;
// A slow bus (rate=B) fills a message in about this long, so that the
// client sees the bytes come.
constexpr double MESSAGE_SECONDS_AT_RATE = 0.1;
// The CallWait name of a session's responses, which AsyncDeviceClear ends.
constexpr long RESPONSE_CALL = 1;
constexpr TextView SUB_ADDRESS = "hislip0";
constexpr uint16_t LAST_SESSION_ID = 0xFFFF;

size_t responseSize(const SimOptions& sim) {
  if (!sim.rate) return RESPONSE_SIZE;
  const double size = *sim.rate * MESSAGE_SECONDS_AT_RATE;
  return size < 1 ? 1 : size > RESPONSE_SIZE ? RESPONSE_SIZE : static_cast<size_t>(size);
}

bool inputWaiting(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// A large payload goes after its header rather than being copied behind it.
bool sendMessage(const StreamHandler::Send& send, const Message& message) {
  const Text header = encodeHeader(message.header);
  if (message.payload.size() > HEADER_SIZE * 64) return send(header) && send(message.payload);
  return send(header + message.payload);
}

bool sendMessages(const StreamHandler::Send& send, const std::vector<Message>& messages) {
  for (const Message& message : messages)
    if (!sendMessage(send, message)) return false;
  return true;
}

}  // namespace

struct HislipShared {
  HislipShared(const SimOptions& sim, uint16_t id, int syncFd)
      : wait(syncFd), bus(sim, FLUSH_SECONDS), session(bus, id, responseSize(sim)) {
    bus.setWait([this](Deadline deadline) {
      lastEnd = wait.waitFor(deadline);
      return lastEnd == CallWait::End::DEADLINE;
    });
    wait.begin(RESPONSE_CALL);
  }

  // The bus for the synchronous channel, once no asynchronous work waits.
  std::unique_lock<std::mutex> syncTurn() {
    std::unique_lock turn(busMutex);
    turnFree.wait(turn, [this] { return asyncWanting == 0; });
    return turn;
  }

  // Runs work with the bus, cutting short a wait of the response first.
  template <class Work>
  void asyncTurn(Work work) {
    ++asyncWanting;
    if (streaming) wait.nudge();
    {
      std::lock_guard turn(busMutex);
      --asyncWanting;
      work();
    }
    turnFree.notify_all();
  }

  bool sendAsync(const std::vector<Message>& messages) {
    std::lock_guard sending(asyncMutex);
    if (asyncFd < 0) return false;
    return sendMessages([this](TextView bytes) { return sendAll(asyncFd, bytes); }, messages);
  }

  CallWait wait;
  SimulatedBus bus;
  HislipSession session;  // and bus, under busMutex
  CallWait::End lastEnd = CallWait::End::DEADLINE;
  std::mutex busMutex;
  std::condition_variable turnFree;
  std::atomic<int> asyncWanting{0};
  std::atomic<bool> streaming{false};
  std::atomic<bool> asyncAttached{false};
  std::mutex asyncMutex;
  int asyncFd = -1;  // under asyncMutex
};

std::shared_ptr<HislipShared> HislipDirectory::open(const SimOptions& sim, int syncFd) {
  std::optional<uint16_t> id;
  {
    std::lock_guard lock(mutex_);
    for (uint32_t tried = 0; tried < LAST_SESSION_ID && !id; ++tried) {
      if (!sessions_.contains(next_)) id = next_;
      next_ = next_ == LAST_SESSION_ID ? 1 : next_ + 1;
    }
    if (!id) return nullptr;
    sessions_[*id] = nullptr;
  }
  auto shared = std::make_shared<HislipShared>(sim, *id, syncFd);
  std::lock_guard lock(mutex_);
  sessions_[*id] = shared;
  return shared;
}

std::shared_ptr<HislipShared> HislipDirectory::attach(uint16_t id, int asyncFd) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || !found->second || found->second->asyncAttached) return nullptr;
  HislipShared& shared = *found->second;
  shared.asyncAttached = true;
  std::lock_guard sending(shared.asyncMutex);
  shared.asyncFd = asyncFd;
  return found->second;
}

void HislipDirectory::close(uint16_t id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

namespace {

class HislipChannel : public StreamHandler {
 public:
  HislipChannel(const HislipSetup& setup, int fd)
      : setup_(setup), fd_(fd), reader_(HislipSession::MAXIMUM_MESSAGE_SIZE) {}
  ~HislipChannel() override;

  bool take(TextView bytes, const Send& send) override;

 private:
  enum class Role { UNKNOWN, SYNC, ASYNC };

  bool handle(const Message& message, const Send& send);
  bool open(const Message& message, const Send& send);
  bool openSync(const Message& initialize, const Send& send);
  bool openAsync(const Message& initialize, const Send& send);
  bool onSync(const Message& message, const Send& send);
  bool onAsync(const Message& message);
  bool streamResponse(const Send& send);
  bool streamWhileResponding(const Send& send);
  bool askAgain(CallWait::End end, bool& patient);
  static bool fatal(const Send& send, uint8_t code, TextView why);

  const HislipSetup& setup_;
  const int fd_;
  MessageReader reader_;
  Role role_ = Role::UNKNOWN;
  std::shared_ptr<HislipShared> shared_;
};

HislipChannel::~HislipChannel() {
  if (role_ == Role::SYNC) setup_.sessions->close(shared_->session.id());
  if (role_ != Role::ASYNC) return;
  std::lock_guard sending(shared_->asyncMutex);
  shared_->asyncFd = -1;
}

bool HislipChannel::take(TextView bytes, const Send& send) {
  reader_.feed(bytes.data(), bytes.size());
  Message message;
  while (true) {
    switch (reader_.next(message)) {
      case MessageReader::Result::NEED_MORE:
        return role_ != Role::SYNC || streamResponse(send);
      case MessageReader::Result::BAD_HEADER:
        return fatal(send, FATAL_BAD_HEADER, "a message header without its prologue");
      case MessageReader::Result::TOO_LARGE:
        return fatal(send, FATAL_UNIDENTIFIED, "a message larger than the maximum message size");
      case MessageReader::Result::MESSAGE:
        if (!handle(message, send)) return false;
    }
  }
}

bool HislipChannel::fatal(const Send& send, uint8_t code, TextView why) {
  send(encodeMessage(FATAL_ERROR, code, 0, why));
  return false;
}

bool HislipChannel::handle(const Message& message, const Send& send) {
  if (message.header.type == FATAL_ERROR) return false;  // the client ends the session
  switch (role_) {
    case Role::UNKNOWN: return open(message, send);
    case Role::SYNC: return onSync(message, send);
    case Role::ASYNC: return onAsync(message);
  }
  return false;
}

bool HislipChannel::open(const Message& message, const Send& send) {
  if (message.header.type == INITIALIZE) return openSync(message, send);
  if (message.header.type == ASYNC_INITIALIZE) return openAsync(message, send);
  return fatal(send, FATAL_INVALID_INITIALIZATION,
               "a channel starts with Initialize or AsyncInitialize");
}

bool HislipChannel::openSync(const Message& initialize, const Send& send) {
  if (initialize.payload != SUB_ADDRESS)
    return fatal(send, FATAL_INVALID_INITIALIZATION, "no such sub-address; this server has hislip0");
  shared_ = setup_.sessions->open(setup_.sim, fd_);
  if (!shared_) return fatal(send, FATAL_TOO_MANY_CLIENTS, "every session id is taken");
  role_ = Role::SYNC;
  return sendMessage(send, HislipSession::answerInitialize(initialize, shared_->session.id()));
}

bool HislipChannel::openAsync(const Message& initialize, const Send& send) {
  shared_ = setup_.sessions->attach(static_cast<uint16_t>(initialize.header.parameter), fd_);
  if (!shared_)
    return fatal(send, FATAL_INVALID_INITIALIZATION, "no session waits for this asynchronous channel");
  role_ = Role::ASYNC;
  return onAsync(initialize);
}

bool HislipChannel::onSync(const Message& message, const Send& send) {
  if (!shared_->asyncAttached)
    return fatal(send, FATAL_CHANNELS_NOT_ESTABLISHED, "the asynchronous channel is not open yet");
  // The client has the clear's acknowledgement: what follows is a new start.
  if (message.header.type == DEVICE_CLEAR_COMPLETE) shared_->wait.begin(RESPONSE_CALL);
  std::vector<Message> toSync, toAsync;
  {
    const auto turn = shared_->syncTurn();
    shared_->session.onSync(message, toSync, toAsync);
  }
  shared_->sendAsync(toAsync);
  return sendMessages(send, toSync);
}

bool HislipChannel::onAsync(const Message& message) {
  if (message.header.type == ASYNC_DEVICE_CLEAR) shared_->wait.interruptCallOn(RESPONSE_CALL);
  std::vector<Message> answers;
  shared_->asyncTurn([&] { shared_->session.onAsync(message, answers); });
  return shared_->sendAsync(answers);
}

bool HislipChannel::streamResponse(const Send& send) {
  shared_->streaming = true;
  shared_->wait.endOnInput(true);
  const bool open = streamWhileResponding(send);
  shared_->wait.endOnInput(false);
  shared_->streaming = false;
  return open;
}

// Until the response ends, a device clear cuts it short, or the client
// sends more: a new message ends the response (a command that has no
// answer ends its wait so), a half one is read first.
bool HislipChannel::streamWhileResponding(const Send& send) {
  HislipShared& shared = *shared_;
  bool patient = false;  // waiting for the instrument for as long as it takes
  while (!shared.wait.interrupted() && !inputWaiting(fd_)) {
    std::optional<Message> next;
    {
      const auto turn = shared.syncTurn();
      if (!shared.session.responding()) break;
      shared.lastEnd = CallWait::End::DEADLINE;
      next = shared.session.nextResponse();
      if (!next && !askAgain(shared.lastEnd, patient)) {
        shared.session.endResponse();
        break;
      }
      if (next && patient) shared.bus.setTimeout(FLUSH_SECONDS);
      if (next) patient = false;
    }
    if (next && !sendMessage(send, *next)) return false;
  }
  if (patient) {
    const auto turn = shared.syncTurn();
    shared.bus.setTimeout(FLUSH_SECONDS);
  }
  return true;
}

// Whether the response goes on after a bus call that gave nothing: a nudge
// for the asynchronous channel's turn asks again, a message from the
// client is read first, and a pause of the instrument turns into a wait
// without end (bounded by the client's closing or clearing).
bool HislipChannel::askAgain(CallWait::End end, bool& patient) {
  if (end == CallWait::End::NUDGED || end == CallWait::End::INPUT) return true;
  if (end != CallWait::End::DEADLINE || patient) return false;
  shared_->bus.setTimeout(0);
  patient = true;
  return true;
}

}  // namespace

std::unique_ptr<StreamHandler> hislipChannel(const HislipSetup& setup, int fd) {
  return std::make_unique<HislipChannel>(setup, fd);
}
