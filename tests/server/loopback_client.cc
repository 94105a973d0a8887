#include "server/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace servertest {

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LoopbackClient::LoopbackClient(uint16_t port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

LoopbackClient::~LoopbackClient() { close(); }

void LoopbackClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LoopbackClient::sendNow(TextView bytes) {
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n >= 0 || errno == EAGAIN;
}

bool LoopbackClient::send(TextView bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool LoopbackClient::readExactly(char* out, size_t n, double deadline) {
  while (n > 0) {
    pollfd ready{fd_, POLLIN, 0};
    const int millis = static_cast<int>((deadline - secondsNow()) * 1000);
    if (millis <= 0 || ::poll(&ready, 1, millis) <= 0) return false;
    const ssize_t got = ::recv(fd_, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool LoopbackClient::closedWithin(double boundSeconds) {
  const double deadline = secondsNow() + boundSeconds;
  char byte;
  while (true) {
    pollfd ready{fd_, POLLIN, 0};
    const int millis = static_cast<int>((deadline - secondsNow()) * 1000);
    if (millis <= 0 || ::poll(&ready, 1, millis) <= 0) return false;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got <= 0) return true;
  }
}

}  // namespace servertest
