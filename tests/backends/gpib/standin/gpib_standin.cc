// A stand-in for linux-gpib's libgpib.so.0, for tests only: board functions
// over the simulated bus, so that the gpib back end can be run where no
// board (and no linux-gpib) exists. It is never installed.
//
// QVX_GPIB_STANDIN configures it: the simulated bus's KEY=VALUE options
// ("image=4000,trace=/tmp/t", "fault=not-controller", ...) and three of its
// own: board=N (the one configured board index, default 0), pad=N (the
// board's own primary address, default 30) and driver=absent (every call
// fails as without the kernel driver). pad changes only what the board
// reports: the simulated interface talks and listens at 30 alone. A call
// made under a value that differs from the previous call's starts a fresh
// bus, so that every test gets its own.
//
// Tests load it by its path, or by LD_LIBRARY_PATH=<its folder> for a
// whole program, or with QVX_GPIB_LIBRARY=<its path> (see gpib_backend.h).
//
// The simulated bus has no IFC without REN: its pulse releases REN, if it
// was asserted, and asserts it again. So ibsic here leaves REN asserted,
// where a real board leaves REN as it was; after ibsre(0), ibsic, ibsre(1)
// the bus has seen the same on both.
//
// Misuse that might crash a real library (a descriptor outside 0 to 15, a
// negative count, a null buffer, an unknown option or step, a 7-bit
// end-of-string compare, which the simulated bus cannot model) aborts with
// a message, so that a test sees it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "backends/bus_codes.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "backends/sim/simulated_bus.h"

namespace {

constexpr int CMPL = 0x100;
constexpr int DEFAULT_PAD = 30;
constexpr int DEFAULT_TIMEOUT_STEP = 13;  // 10 s
constexpr int KNOWN_EOS_BITS = 0x1CFF;

struct Board {
  std::string config;
  bool usable = false;
  int index = 0;
  int pad = DEFAULT_PAD;
  bool noDriver = false;
  SimOptions options;
  int eosMode = 0;
  bool sendEoi = true;
  std::unique_ptr<SimulatedBus> bus;

  SimulatedBus& simulated() { return *bus; }
};

thread_local int threadStatus = 0;
thread_local int threadError = 0;
thread_local int threadCount = 0;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "libgpib stand-in: %s\n", what);
  std::abort();
}

int finish(int status, int error, int count) {
  threadStatus = status;
  threadError = error;
  threadCount = count;
  return status;
}

int succeed(int count = 0, int extraStatus = 0) { return finish(CMPL | extraStatus, 0, count); }
int fail(int error, int extraStatus = 0, int count = 0) {
  return finish(GPIB_STATUS_ERR | extraStatus, error, count);
}

// A stand-in key (board=, pad=, driver=) taken out of the options, or false.
bool takeOwnKey(const std::string& item, Board& board) {
  if (item == "driver=absent") {
    board.noDriver = true;
    return true;
  }
  const bool isBoard = item.rfind("board=", 0) == 0;
  const bool isPad = item.rfind("pad=", 0) == 0;
  if (!isBoard && !isPad) return false;
  const int value = std::atoi(item.c_str() + item.find('=') + 1);
  (isBoard ? board.index : board.pad) = value;
  return true;
}

std::unique_ptr<Board> configure(const std::string& config) {
  auto board = std::make_unique<Board>();
  board->config = config;
  std::string simText;
  size_t start = 0;
  while (start <= config.size() && !config.empty()) {
    const size_t comma = std::min(config.find(',', start), config.size());
    const std::string item = config.substr(start, comma - start);
    if (!takeOwnKey(item, *board)) simText += (simText.empty() ? "" : ",") + item;
    start = comma + 1;
  }
  std::string problem;
  auto options = parseSimOptions(simText, problem);
  if (!options) {
    std::fprintf(stderr, "libgpib stand-in: QVX_GPIB_STANDIN: %s\n", problem.c_str());
    return board;
  }
  board->options = *options;
  board->bus = std::make_unique<SimulatedBus>(*options, gpibTimeoutSeconds(DEFAULT_TIMEOUT_STEP));
  board->usable = true;
  return board;
}

Board& current() {
  static std::unique_ptr<Board> board;
  const char* value = std::getenv("QVX_GPIB_STANDIN");
  const std::string config = value != nullptr ? value : "";
  if (!board || board->config != config) board = configure(config);
  return *board;
}

// The configured board behind ud, or nullptr when the call fails: ENEB
// for a minor with no board, EDVR (errno ENODEV) without the driver.
Board* boardFor(int ud) {
  require(ud >= 0 && ud < GPIB_BOARD_COUNT, "descriptor is no board index");
  Board& board = current();
  if (board.noDriver) {
    fail(GPIB_EDVR, 0, ENODEV);
    return nullptr;
  }
  if (!board.usable || ud != board.index || board.options.absent) {
    fail(GPIB_ENEB);
    return nullptr;
  }
  return &board;
}

// The library's form of a simulated-bus error number.
int failWith(int busError, bool reading, int count) {
  switch (busError) {
    case BUS_E_SELECT:
      return fail(GPIB_ENEB, 0, count);
    case BUS_E_RANGE:
      return fail(GPIB_EARG, 0, count);
    case BUS_E_TIMEOUT:
      return fail(GPIB_EABO, GPIB_STATUS_TIMO, count);
    case BUS_E_NOT_CONTROLLER:
      return fail(GPIB_ECIC, 0, count);
    case BUS_E_ADDRESSING:
      return fail(reading ? GPIB_EADR : GPIB_ENOL, 0, count);
    default:
      return fail(GPIB_EDVR, 0, EIO);
  }
}

int complete(int busError, int count = 0) {
  return busError == BUS_OK ? succeed(count) : failWith(busError, false, count);
}

int controlLine(int ud, int (*action)(SimulatedBus&, int), int value) {
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  if (board->options.notController) return fail(GPIB_ESAC);
  return complete(action(board->simulated(), value));
}

TextView bytesOf(const void* data, long count) {
  require(count >= 0, "negative count");
  require(data != nullptr || count == 0, "null buffer");
  return TextView(static_cast<const char*>(data), static_cast<size_t>(count));
}

}  // namespace

extern "C" {

int ibask(int ud, int option, int* result) {
  require(result != nullptr, "null result");
  require(option == GPIB_ASK_PAD || option == GPIB_ASK_SC, "ibask option not modelled");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  *result = option == GPIB_ASK_PAD ? board->pad : (board->options.notController ? 0 : 1);
  return succeed();
}

int ibtmo(int ud, int timeout) {
  require(timeout >= GPIB_TIMEOUT_NONE && timeout <= GPIB_TIMEOUT_STEPS, "no such time-out step");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  board->simulated().setTimeout(gpibTimeoutSeconds(timeout));
  return succeed();
}

int ibeot(int ud, int sendEoi) {
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  board->sendEoi = sendEoi != 0;
  return succeed();
}

int ibeos(int ud, int eosMode) {
  require((eosMode & ~KNOWN_EOS_BITS) == 0, "unknown end-of-string bits");
  require((eosMode & GPIB_EOS_REOS) == 0 || (eosMode & GPIB_EOS_BIN) != 0,
          "7-bit end-of-string compare not modelled");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  board->eosMode = eosMode;
  return succeed();
}

int ibsic(int ud) {
  return controlLine(
      ud, [](SimulatedBus& bus, int) { return bus.interfaceClear(); }, 0);
}

int ibsre(int ud, int enable) {
  return controlLine(
      ud, [](SimulatedBus& bus, int on) { return bus.remoteEnable(on != 0); }, enable);
}

int ibcmd(int ud, const void* commands, long count) {
  const TextView bytes = bytesOf(commands, count);
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  return complete(board->simulated().sendCommand(bytes), static_cast<int>(count));
}

int ibwrt(int ud, const void* data, long count) {
  const TextView bytes = bytesOf(data, count);
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  return complete(board->simulated().sendData(bytes, board->sendEoi), static_cast<int>(count));
}

int ibrd(int ud, void* buffer, long count) {
  bytesOf(buffer, count);
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  const bool matching = (board->eosMode & GPIB_EOS_REOS) != 0;
  // A real board stores only the bytes it counts; the simulated instrument
  // may write past the match byte, so it writes into a copy.
  Text received(static_cast<size_t>(count), '\0');
  size_t stored = 0;
  int termination = 0;
  // A real board always ends a read at EOI.
  const int result =
      board->simulated().receiveData(received.data(), received.size(), true,
                                     matching ? (board->eosMode & 0xFF) : -1, stored, termination);
  received.copy(static_cast<char*>(buffer), stored);
  const int got = static_cast<int>(stored);
  if (result != BUS_OK) return failWith(result, true, got);
  return succeed(got, (termination & (BUS_TERM_EOI | BUS_TERM_MATCH)) != 0 ? GPIB_STATUS_END : 0);
}

int ThreadIbsta() { return threadStatus; }
int ThreadIberr() { return threadError; }
int ThreadIbcnt() { return threadCount; }

}  // extern "C"
