// The floor for copying a hardcopy over VXI-11 in 2000-byte chunks: a bare
// loop of device_read calls on the gateway's device link, each chunk written
// to FILE in one write, as the copy writes each chunk to its file.
//
//   qvx-vxi11-floor PORT FILE    (the server on 127.0.0.1, already serving)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/vxi11/vxi11_client.h"
#include "bus/error_state.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvx-vxi11-floor PORT FILE\n");
    return 2;
  }
  const int file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::string problem;
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  auto client = Vxi11Client::connect("127.0.0.1", port, Deadline::ofTimeout(10), problem);
  Vxi11Link link;
  if (!client || client->createLink("gpib0,1", link, Deadline::ofTimeout(10)) != BUS_OK) {
    std::fprintf(stderr, "qvx-vxi11-floor: %s\n", problem.c_str());
    return 1;
  }
  size_t written = 0;
  client->write(link, "hardcopy start\r\n", true, written, Deadline::ofTimeout(10));
  char buffer[2000];
  unsigned long long total = 0;
  constexpr long REASON_END = 4;
  for (long reason = 0; (reason & REASON_END) == 0;) {
    size_t stored = 0;
    if (client->read(link, buffer, sizeof buffer, std::nullopt, stored, reason,
                     Deadline::ofTimeout(10)) != BUS_OK) {
      return 1;
    }
    if (stored > 0 && write(file, buffer, stored) != static_cast<ssize_t>(stored)) {
      std::perror(argv[2]);
      return 1;
    }
    total += stored;
  }
  close(file);
  std::printf("%llu\n", total);
  return 0;
}
