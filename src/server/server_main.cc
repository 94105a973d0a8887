// qvx-vxi11-server: the simulated instrument served over VXI-11, both behind
// a LAN/GPIB gateway (interface link gpib0, device link gpib0,1) and as a
// LAN instrument (inst0).
//
//   qvx-vxi11-server [--listen ADDRESS] [--port PORT] [--no-portmap] [KEY=VALUE,...]
//
// KEY=VALUE,... are the simulated bus's options, as after "sim:" in
// QVX_INTERFACE. The core channel listens on ADDRESS (127.0.0.1) and PORT
// (0: any free port), the abort channel beside it on a free port. When a
// portmapper answers on this host, both are registered with it, unless
// --no-portmap, and unregistered at exit. Once serving, the server prints
// "port N" (the core channel's port) on standard output. SIGINT, SIGTERM and
// SIGHUP end it, also while a request waits for the bus; its problems go to
// standard error. Each request's bus waits are bounded by its io_timeout.
//
// Requests are served one at a time on a thread of their own, so that the
// main thread can take the stop signals whatever the bus is doing.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/sim/simulated_bus.h"
#include "backends/vxi11/rpc_channel.h"
#include "runtime/decimal_number.h"
#include "server/server_rpc.h"
#include "server/vxi11_service.h"
#include "vxi11_protocol.h"

#include <rpc/rpc_com.h>

extern "C" void device_core_1(svc_req*, SVCXPRT*);
extern "C" void device_async_1(svc_req*, SVCXPRT*);

namespace {

constexpr const char* USAGE =
    "usage: qvx-vxi11-server [--listen ADDRESS] [--port PORT] [--no-portmap] [KEY=VALUE,...]";
// Until the first request gives its own io_timeout.
constexpr double INITIAL_TIMEOUT_SECONDS = 30;
constexpr double PORTMAPPER_PROBE_SECONDS = 1;
// A request larger than this closes its connection.
constexpr int MAX_RECORD = VXI11_MAX_DATA + 4096;

struct ServerOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  bool portmap = true;
  std::string sim;
};

bool parsePort(const char* text, uint16_t& port) {
  const auto value = parseWholeNumber(text);
  if (!value || *value > 65535) return false;
  port = static_cast<uint16_t>(*value);
  return true;
}

std::optional<ServerOptions> parseArguments(int argc, char** argv) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--listen" && hasValue) {
      options.listen = argv[++i];
    } else if (argument == "--port" && hasValue) {
      if (!parsePort(argv[++i], options.port)) return std::nullopt;
    } else if (argument == "--no-portmap") {
      options.portmap = false;
    } else if (argument.rfind("--", 0) != 0 && options.sim.empty()) {
      options.sim = argument;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// A listening TCP socket on address:port; -1 after a message on stderr.
int listenOn(const std::string& address, uint16_t port, uint16_t& bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
      status != 0) {
    std::fprintf(stderr, "qvx-vxi11-server: cannot listen on %s: %s\n", address.c_str(),
                 ::gai_strerror(status));
    return -1;
  }
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool listening = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
                         ::listen(fd, SOMAXCONN) == 0;
  ::freeaddrinfo(found);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (!listening || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    std::fprintf(stderr, "qvx-vxi11-server: cannot listen on %s port %u: %s\n",
                 address.c_str(), port, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  bound = ntohs(local.ss_family == AF_INET6
                    ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return fd;
}

SVCXPRT* serve(int fd, uint32_t program, void (*dispatch)(svc_req*, SVCXPRT*)) {
  SVCXPRT* transport = ::svc_vc_create(fd, 0, 0);
  // Protocol 0: registration with the portmapper is ours to decide.
  if (transport != nullptr && !::svc_register(transport, program, 1, dispatch, 0)) return nullptr;
  return transport;
}

bool portmapperRuns() {
  std::string problem;
  return RpcChannel::connect("127.0.0.1", 111, {100000, 2},
                             rpcDeadlineAfter(PORTMAPPER_PROBE_SECONDS), problem) != nullptr;
}

// Both channels' entries with the portmapper.
struct Registration {
  bool done = false;
  bool add(uint16_t corePort, uint16_t abortPort) {
    unset();  // a stale entry of an earlier server would keep ours out
    done = ::pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, corePort) &&
           ::pmap_set(DEVICE_ASYNC, DEVICE_ASYNC_VERSION, IPPROTO_TCP, abortPort);
    return done;
  }
  void remove() {
    if (done) unset();
    done = false;
  }

 private:
  static void unset() {
    ::pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    ::pmap_unset(DEVICE_ASYNC, DEVICE_ASYNC_VERSION);
  }
};

// The stop signals, blocked in every thread and taken by sigwait.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

bool isOpen(int fd) {
  for (int i = 0; i < svc_max_pollfd; ++i)
    if (svc_pollfd[i].fd == fd) return true;
  return false;
}

// Serves requests until poll fails, which stops the server.
void serveRequests(Vxi11Service& service) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ::svc_getreq_poll(fds.data(), ready);
    service.dropLinksOfClosed(isOpen);
  }
  std::fprintf(stderr, "qvx-vxi11-server: poll: %s\n", std::strerror(errno));
  ::kill(::getpid(), SIGTERM);
}

int run(const ServerOptions& options) {
  std::string problem;
  const std::optional<SimOptions> sim = parseSimOptions(options.sim, problem);
  if (!sim) {
    std::fprintf(stderr, "qvx-vxi11-server: %s\n", problem.c_str());
    return 2;
  }
  const sigset_t signals = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply must not end us

  uint16_t corePort = 0;
  uint16_t abortPort = 0;
  const int coreFd = listenOn(options.listen, options.port, corePort);
  const int abortFd = coreFd < 0 ? -1 : listenOn(options.listen, 0, abortPort);
  if (abortFd < 0) return 1;
  int maxRecord = MAX_RECORD;
  ::rpc_control(RPC_SVC_CONNMAXREC_SET, &maxRecord);
  if (!serve(coreFd, DEVICE_CORE, device_core_1) || !serve(abortFd, DEVICE_ASYNC, device_async_1)) {
    std::fprintf(stderr, "qvx-vxi11-server: cannot set up the RPC service\n");
    return 1;
  }

  SimulatedBus bus(*sim, INITIAL_TIMEOUT_SECONDS);
  if (!bus.traceProblem().empty()) {
    std::fprintf(stderr, "qvx-vxi11-server: cannot append the trace to %s (%s)\n",
                 sim->tracePath.c_str(), bus.traceProblem().c_str());
    return 1;
  }
  Vxi11Service service(bus);
  setUpServerRpc({&service, abortPort});
  Registration registration;
  if (options.portmap && portmapperRuns() && !registration.add(corePort, abortPort))
    std::fprintf(stderr, "qvx-vxi11-server: the portmapper refused the registration\n");

  std::printf("port %u\n", corePort);
  std::fflush(stdout);
  std::thread(serveRequests, std::ref(service)).detach();
  int signal = 0;
  ::sigwait(&signals, &signal);
  registration.remove();
  // The requests' thread may be inside a bus wait: end without unwinding.
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<ServerOptions> options = parseArguments(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", USAGE);
    return 2;
  }
  return run(*options);
}
