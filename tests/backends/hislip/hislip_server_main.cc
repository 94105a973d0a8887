// qvx-hislip-test-server [KEY=VALUE,...]: the test HiSLIP server as a
// program, for the benchmark and for trying clients by hand. It takes the
// sim options, listens on 127.0.0.1, prints "hislip N" once it serves and
// ends on SIGINT, SIGTERM or SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "hislip_test_server.h"

int main(int argc, char** argv) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
  sigprocmask(SIG_BLOCK, &ending, nullptr);  // the server's thread inherits the mask
  std::string problem;
  const auto options = parseSimOptions(argc > 1 ? argv[1] : "", problem);
  if (!options) {
    std::cerr << "qvx-hislip-test-server: " << problem << "\n";
    return 2;
  }
  hisliptest::ServerSetup setup;
  setup.instrument = *options;
  hisliptest::HislipTestServer server(setup);
  if (server.port() == 0) {
    std::cerr << "qvx-hislip-test-server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "hislip " << server.port() << std::endl;
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
