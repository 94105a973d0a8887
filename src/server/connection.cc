#include "server/connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Enough for the deepest call of a handler; a small stack keeps hundreds
// of connections cheap.
constexpr size_t THREAD_STACK = 256 * 1024;
constexpr size_t RECEIVE_CHUNK = 16 * 1024;

std::atomic<size_t> openCount{0};

// Counted from its making to its end, here or on its thread: a handler or
// an allocation that fails leaves the count as it was.
struct Connection {
  Connection(int given, std::unique_ptr<StreamHandler> made) : fd(given), handler(std::move(made)) {
    ++openCount;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::unique_ptr<StreamHandler> handler;

  void serve() {
    const StreamHandler::Send send = [this](TextView bytes) { return sendAll(fd, bytes); };
    char chunk[RECEIVE_CHUNK];
    while (true) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !handler->take(TextView(chunk, static_cast<size_t>(n)), send)) break;
    }
  }
  ~Connection() {
    handler.reset();  // before fd goes, as its waits watch it
    ::close(fd);
    --openCount;
  }
};

void* serveThread(void* given) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(given));
  connection->serve();
  return nullptr;
}

}  // namespace

bool sendAll(int fd, TextView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t connectionsOpen() { return openCount; }

bool startConnection(int fd, const HandlerFactory& makeHandler) {
  std::unique_ptr<Connection> connection(new Connection(fd, makeHandler(fd)));
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, THREAD_STACK);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attributes, serveThread, connection.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started) connection.release();
  return started;
}
