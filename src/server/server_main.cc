// qvx-sim-server: the simulated instrument on the network, over VXI-11 both
// behind a LAN/GPIB gateway (interface link gpib0, device link gpib0,1) and
// as a LAN instrument (inst0), and over HiSLIP (sub-address hislip0).
//
//   qvx-sim-server [--listen ADDRESS] [--vxi11-port N] [--hislip-port N] [--no-portmap]
//                  [--usb[=UDC]] [KEY=VALUE,...]
//   qvx-sim-server --help | -h | --version
//
// KEY=VALUE,... are the simulated bus's options, as after "sim:" in
// QVX_INTERFACE. The VXI-11 core channel listens on ADDRESS (127.0.0.1) and
// port N (0: any free port), the abort channel beside it on a free port.
// When a portmapper answers on this host, both are registered with it,
// unless --no-portmap, and unregistered at the end. HiSLIP has a port of its
// own on ADDRESS (--hislip-port, 0: any free port), both of its channels
// there. Once serving, the server prints "vxi11 N" (the core channel's
// port) and "hislip N" on standard output, a line each, and nothing else
// there. With --usb it is a USB device too (usb_server.h), and prints
// "usb UDC" once the device is bound. SIGINT, SIGTERM and SIGHUP end it,
// whatever its clients are doing, and take the USB device away; its
// problems go to standard error.
//
// Every client is served at once, each connection on a thread of its own
// (connection.h) and each client on a simulated bus of its own. The
// listeners are rows of one table: a protocol is one more row, its port and
// its connection handler. The main thread only takes the stop signals.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backends/sim/simulated_bus.h"
#include "backends/vxi11/rpc_channel.h"
#include "runtime/decimal_number.h"
#include "runtime/option_answer.h"
#include "server/connection.h"
#include "server/hislip_channels.h"
#include "server/usb_server.h"
#include "server/vxi11_channels.h"
#include "vxi11_protocol.h"

namespace {

constexpr const char* NAME = "qvx-sim-server";
constexpr const char* USAGE =
    "usage: qvx-sim-server [--listen ADDRESS] [--vxi11-port N] [--hislip-port N] [--no-portmap] "
    "[--usb[=UDC]] [KEY=VALUE,...]";
constexpr std::string_view VERSION_LINE = "qvx-sim-server 1.0\n";
constexpr std::string_view HELP =
    "Usage: qvx-sim-server [--listen ADDRESS] [--vxi11-port N] [--hislip-port N]\n"
    "                      [--no-portmap] [--usb[=UDC]] [KEY=VALUE,...]\n"
    "       qvx-sim-server --help | -h | --version\n"
    "Serves the simulated QVX instrument of cpy-qvx over VXI-11, as a LAN/GPIB\n"
    "gateway (gpib0, device link gpib0,1) and as a LAN instrument (inst0), and\n"
    "over HiSLIP (hislip0). Once it serves, it prints \"vxi11 N\" and \"hislip N\",\n"
    "its two ports, on standard output. SIGINT, SIGTERM and SIGHUP end it.\n"
    "\n"
    "  --listen ADDRESS  the numeric address to listen on; 127.0.0.1 when left out\n"
    "  --vxi11-port N    the VXI-11 core channel's port; 0 (the default) takes any\n"
    "                    free port\n"
    "  --hislip-port N   the HiSLIP port; 0 (the default) takes any free port\n"
    "  --no-portmap      registers nothing with the portmapper (rpcbind), which it\n"
    "                    otherwise does when one runs\n"
    "  --usb[=UDC]       also a USBTMC USB488 device on the USB device controller\n"
    "                    UDC (the only one when left out), through configfs and\n"
    "                    FunctionFS (modules libcomposite, usb_f_fs); prints\n"
    "                    \"usb UDC\" once bound\n"
    "  KEY=VALUE,...     the simulated instrument's options, as after sim: in\n"
    "                    QVX_INTERFACE: image=N, format=TEXT, stall=N, rate=B,\n"
    "                    fault=absent|not-controller|no-instrument, trace=PATH;\n"
    "                    the USB device's: usb-vendor=N, usb-product=N (0x1209,\n"
    "                    0x0001), usb-serial=TEXT, usb-tag=+N (a reply's bTag is\n"
    "                    the request's plus N), usb-short=N (N bytes a reply at\n"
    "                    most), usb-hold (an unfinished Bulk-IN transfer holds the\n"
    "                    device until aborted), usb-no-zlp (no zero-length packet\n"
    "                    after a message's last reply)\n"
    "\n"
    "Example, with the port it printed:\n"
    "  qvx-sim-server image=100000 &\n"
    "  QVX_INTERFACE=vxi11://127.0.0.1:PORT/gpib0 cpy-qvx shot.bmp\n";
constexpr double PORTMAPPER_PROBE_SECONDS = 1;
// Short of memory for a connection, accepting waits this long before it
// tries again.
constexpr int ACCEPT_PAUSE_MILLIS = 100;
// Descriptors that connections leave free: the process needs a few of its
// own at any moment, and one that has none left fails in whatever asks
// next: the portmapper's unregistration at the end takes a socket, and in
// a checked build the accepting and main threads' sanitizer checks a pipe
// each (connection.h).
constexpr int DESCRIPTORS_KEPT_FREE = 8;

struct ServerOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  uint16_t hislipPort = 0;
  bool portmap = true;
  bool usb = false;
  std::string udc;  // empty: the only controller
  std::string sim;
};

bool parsePort(const char* text, uint16_t& port) {
  const auto value = parseWholeNumber(text);
  if (!value || *value > 65535) return false;
  port = static_cast<uint16_t>(*value);
  return true;
}

// The options, or in problem the argument at fault and why.
std::optional<ServerOptions> parseArguments(int argc, char** argv, std::string& problem) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool takesValue = argument == "--listen" || argument == "--vxi11-port" ||
                            argument == "--hislip-port";
    if (takesValue && i + 1 == argc) {
      problem = "option '" + argument + "' needs a value";
      return std::nullopt;
    }
    if (argument == "--listen") {
      options.listen = argv[++i];
    } else if (argument == "--vxi11-port" || argument == "--hislip-port") {
      const char* value = argv[++i];
      if (!parsePort(value, argument == "--vxi11-port" ? options.port : options.hislipPort)) {
        problem = "option '" + argument + "' takes a port from 0 to 65535, not '" + value + "'";
        return std::nullopt;
      }
    } else if (argument == "--no-portmap") {
      options.portmap = false;
    } else if (argument == "--usb" || argument.rfind("--usb=", 0) == 0) {
      options.usb = true;
      options.udc = argument.size() > 6 ? argument.substr(6) : "";  // empty: the only one
    } else if (argument.size() >= 2 && argument[0] == '-') {
      problem = "unknown option '" + argument + "'";
      return std::nullopt;
    } else if (!options.sim.empty()) {
      problem = "a second list of the instrument's options '" + argument + "': one is taken";
      return std::nullopt;
    } else {
      options.sim = argument;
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
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", NAME, address.c_str(),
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
    std::fprintf(stderr, "%s: cannot listen on %s port %u: %s\n", NAME, address.c_str(), port,
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  bound = ntohs(local.ss_family == AF_INET6
                    ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return fd;
}

bool portmapperRuns() {
  std::string problem;
  return RpcChannel::connect("127.0.0.1", 111, {100000, 2},
                             Deadline::ofTimeout(PORTMAPPER_PROBE_SECONDS), problem) != nullptr;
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

// A listening socket and what serves each of its connections.
struct Listener {
  const char* announced;  // the word before its port on standard output; null: not shown
  uint16_t port;          // asked for; then the one bound
  HandlerFactory makeHandler;
  int fd = -1;
};

// A descriptor held back for refusing: with every other one taken, it is
// given up for the moment it takes to accept a connection and close it, so
// that a client beyond the limit learns at once rather than waiting queued.
struct SpareDescriptor {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  void refuseOne(int listener) {
    if (fd < 0) {
      ::poll(nullptr, 0, ACCEPT_PAUSE_MILLIS);  // taken meanwhile: try again later
    } else {
      ::close(fd);
      const int refused = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (refused >= 0) ::close(refused);
    }
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
};

// How many connections the process can hold and still keep
// DESCRIPTORS_KEPT_FREE: its limit, less the descriptors up to lastHeld
// (the last one it opened before serving; -1 when none is known), each
// connection taking perConnection.
size_t connectionCapacity(int lastHeld, int perConnection) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t held = static_cast<rlim_t>(std::max(lastHeld, -1) + 1) + DESCRIPTORS_KEPT_FREE;
  return limit.rlim_cur > held ? (limit.rlim_cur - held) / perConnection : 0;
}

// Accepts on every listener for ever, each connection on its own thread,
// perConnection descriptors each; a connection that would leave the
// process short of descriptors is closed at once.
void acceptConnections(std::vector<Listener>& listeners, int perConnection) {
  std::vector<pollfd> fds;
  for (const Listener& listener : listeners) fds.push_back({listener.fd, POLLIN, 0});
  SpareDescriptor spare;
  // Without the spare (no /dev/null), the listeners are the last held.
  int lastHeld = spare.fd;
  for (const Listener& listener : listeners) lastHeld = std::max(lastHeld, listener.fd);
  const size_t capacity = connectionCapacity(lastHeld, perConnection);
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR alone
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (connectionsOpen() < capacity)
          startConnection(fd, listeners[i].makeHandler);
        else
          ::close(fd);
      } else if (errno == EMFILE || errno == ENFILE) {
        spare.refuseOne(fds[i].fd);
      } else if (errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, ACCEPT_PAUSE_MILLIS);
      }
    }
  }
}

bool openListeners(const std::string& address, std::vector<Listener>& listeners) {
  for (Listener& listener : listeners) {
    listener.fd = listenOn(address, listener.port, listener.port);
    if (listener.fd < 0) return false;
  }
  return true;
}

// As many connections as the process may have, not the shell's default.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool traceUsable(const SimOptions& sim) {
  const SimulatedBus probe(sim, 1);
  if (probe.traceProblem().empty()) return true;
  std::fprintf(stderr, "%s: cannot append the trace to %s (%s)\n", NAME, sim.tracePath.c_str(),
               probe.traceProblem().c_str());
  return false;
}

int run(const ServerOptions& options) {
  std::string problem, simList, usbList;
  splitUsbOptions(options.sim, simList, usbList);
  const std::optional<SimOptions> sim = parseSimOptions(simList, problem);
  if (!sim) {
    std::fprintf(stderr, "%s: %s\n", NAME, problem.c_str());
    return 2;
  }
  if (!traceUsable(*sim)) return 1;
  const sigset_t signals = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // no write to a reader that went away ends the server
  raiseDescriptorLimit();
  static std::unique_ptr<UsbServer> usb;
  if (int status = 0; !startUsbAsAsked(options.usb, options.udc, usbList, *sim, usb, problem, status)) {
    std::fprintf(stderr, "%s: %s\n", NAME, problem.c_str());
    return status;
  }

  static LinkDirectory links;
  static InstrumentLock lock;
  static Vxi11Setup setup{*sim, 0, &links, &lock};
  static HislipDirectory sessions;
  static HislipSetup hislipSetup{*sim, &sessions};
  static std::vector<Listener> listeners = {
      {"vxi11", options.port, [](int fd) { return vxi11CoreChannel(setup, fd); }},
      {nullptr, 0, [](int fd) { return vxi11AbortChannel(setup, fd); }},
      {"hislip", options.hislipPort, [](int fd) { return hislipChannel(hislipSetup, fd); }},
  };
  if (!openListeners(options.listen, listeners)) {
    if (usb) usb->stop();
    return 1;
  }
  const uint16_t corePort = listeners[0].port;
  setup.abortPort = listeners[1].port;

  Registration registration;
  if (options.portmap && portmapperRuns() && !registration.add(corePort, setup.abortPort))
    std::fprintf(stderr, "%s: the portmapper refused the registration\n", NAME);
  for (const Listener& listener : listeners)
    if (listener.announced) std::printf("%s %u\n", listener.announced, listener.port);
  if (usb) std::printf("usb %s\n", usb->udc().c_str());
  std::fflush(stdout);

  // A connection's bus keeps its trace file open beside its socket.
  const int perConnection = (sim->tracePath.empty() ? 1 : 2) + THREAD_CHECK_DESCRIPTORS;
  std::thread(acceptConnections, std::ref(listeners), perConnection).detach();
  int signal = 0;
  ::sigwait(&signals, &signal);
  registration.remove();
  if (usb) usb->stop();
  // Connections may be inside a bus wait: end without unwinding.
  ::_exit(0);
}

// The text of --help, -h or --version when one of them is among the
// arguments (the first of them); before the server's own options, as
// cpy-qvx answers them.
std::optional<std::string_view> askedText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return HELP;
    if (argument == "--version") return VERSION_LINE;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto text = askedText(argc, argv)) return answerOnStandardOutput(NAME, *text);
  std::string problem;
  const std::optional<ServerOptions> options = parseArguments(argc, argv, problem);
  if (!options) {
    std::fprintf(stderr, "%s: %s; %s\n", NAME, problem.c_str(), USAGE);
    return 2;
  }
  return run(*options);
}
