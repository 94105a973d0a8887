// qvx-tcp-floor BYTES FILE: the floor of the HiSLIP row. A thread sends
// BYTES bytes of the numbered image (byte i is i mod 256) over one loopback
// TCP connection in large writes; the main thread reads them 2000 bytes at
// a time, as the transfer's chunks are, and writes each read to FILE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t CHUNK = 2000;
constexpr size_t SEND_BLOCK = 256 * 1024;

void sendImage(uint16_t port, size_t bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  std::vector<char> block(SEND_BLOCK);
  for (size_t sent = 0; sent < bytes;) {
    const size_t n = std::min(SEND_BLOCK, bytes - sent);
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>((sent + i) % 256);
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, block.data() + done, n - done);
      if (w <= 0) std::exit(1);
      done += static_cast<size_t>(w);
    }
    sent += n;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvx-tcp-floor BYTES FILE\n");
    return 2;
  }
  const size_t bytes = std::strtoull(argv[1], nullptr, 10);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0)
    return 1;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread sender(sendImage, ntohs(address.sin_port), bytes);
  const int connection = ::accept(listener, nullptr, nullptr);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char chunk[CHUNK];
  size_t total = 0;
  for (ssize_t got; (got = ::read(connection, chunk, CHUNK)) > 0; total += static_cast<size_t>(got))
    if (::write(out, chunk, static_cast<size_t>(got)) != got) return 1;
  sender.join();
  return total == bytes ? 0 : 1;
}
