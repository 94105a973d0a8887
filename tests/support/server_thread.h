// The thread of a test server and the pipe that orders it: serve() polls
// stopFd() beside its sockets and returns once 'x' (stop) is there; other
// bytes are the server's own orders. The owner's destructor calls stop()
// before it frees what serve() uses.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <thread>

class ServerThread {
 public:
  ServerThread() = default;
  ~ServerThread() {
    stop();
    for (int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // serve() on a thread of its own; false when the pipe could not be made.
  bool start(std::function<void()> serve) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread(std::move(serve));
    return true;
  }
  // Orders serve() to return, and waits until it has.
  void stop() {
    if (!thread_.joinable()) return;
    order('x');
    thread_.join();
  }
  void order(char byte) { (void)!::write(pipe_[1], &byte, 1); }
  int stopFd() const { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};
