// A stand-in for linux-gpib's libgpib.so.0, for tests only: board functions
// over the simulated bus, so that the gpib back end can be run where no
// board (and no linux-gpib) exists. It is never installed.
//
// QVX_GPIB_STANDIN configures it: the simulated bus's KEY=VALUE options
// ("image=4000,trace=/tmp/t", "fault=not-controller", ...) and these of its
// own, in the words of the board's entry in gpib.conf:
//   board=N      the one configured board index (default 0); any other
//                index fails with EARG, as one missing from gpib.conf does
//   pad=N, sad=N the board's own primary address (default 30) and secondary
//                address (default none); they change only what the board
//                reports, the simulated interface talks and listens at 30
//   eos=N, set-reos=yes, set-xeos=yes, set-bin=yes
//                the board's end-of-string mode until ibeos sets another
//   driver=absent  no /dev/gpibN: every call fails with EDVR, its count
//                EBADF, as the library leaves it
//   complain=yes each call on an index that is not configured also writes
//                the library's own line to standard error, "libgpib:
//                invalid descriptor", as linux-gpib does for a descriptor
//                it has no entry for
// A call made under a value that differs from the previous call's starts a
// fresh bus, so that every test gets its own.
//
// As the library does: a write with XEOS is cut just before each
// end-of-string byte, with EOI on the byte before it, and loops without end
// on a block that starts with that byte; a read with REOS ends at that byte
// (all 8 bits with BIN, the low 7 without); command bytes that no device
// takes part in are refused at once with ENOL; a call that runs out of time
// fails with EABO and TIMO, its count the bytes moved before. The time
// limit is ibtmo's step, started anew by every call. It bounds the whole
// of a read, as the driver's does; for commands and writes, each of which
// the simulated bus moves in one go, it bounds the wait for a listener.
//
// ibln is modelled for a primary address without secondary (NO_SAD).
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
// negative count, a null buffer, an unknown option or step) aborts with a
// message, so that a test sees it.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "backends/sim/simulated_bus.h"
#include "runtime/deadline.h"

namespace {

constexpr int CMPL = 0x100;
constexpr int DEFAULT_PAD = 30;
constexpr int DEFAULT_TIMEOUT_STEP = 13;  // 10 s
constexpr int KNOWN_EOS_BITS = 0x1CFF;
constexpr int EOS_BYTE = 0xFF;
constexpr size_t READ_PIECE = 64;

struct Board {
  std::string config;
  bool usable = false;
  int index = 0;
  int pad = DEFAULT_PAD;
  int sad = -1;
  bool noDriver = false;
  bool complains = false;
  SimOptions options;
  int eosMode = 0;
  bool sendEoi = true;
  double timeoutSeconds = 0;  // ibtmo's step; 0 for none
  std::unique_ptr<SimulatedBus> bus;

  SimulatedBus& simulated() { return *bus; }

  bool endsOnEos() const { return (eosMode & GPIB_EOS_REOS) != 0; }
  bool sendWithEos() const { return (eosMode & GPIB_EOS_XEOS) != 0; }
  bool comparesAllBits() const { return (eosMode & GPIB_EOS_BIN) != 0; }
  bool isEos(unsigned char byte) const {
    const int mask = comparesAllBits() ? 0xFF : 0x7F;
    return (byte & mask) == (eosMode & mask);
  }
  size_t findEos(TextView bytes) const {
    for (size_t i = 0; i < bytes.size(); ++i)
      if (isEos(static_cast<unsigned char>(bytes[i]))) return i;
    return TextView::npos;
  }

  // Up to count bytes in one wait of the simulated bus, ending at EOI and,
  // with REOS, at the 8-bit match. A real board stores only the bytes it
  // counts; the simulated instrument may write past the match byte, so it
  // writes into a copy.
  int receive(char* into, size_t count, size_t& stored, bool& end) {
    Text received(count, '\0');
    int termination = 0;
    const int match = endsOnEos() && comparesAllBits() ? (eosMode & EOS_BYTE) : -1;
    const int result =
        bus->receiveData(received.data(), count, true, match, stored, termination);
    received.copy(into, stored);
    end = (termination & (BUS_TERM_EOI | BUS_TERM_MATCH)) != 0;
    return result;
  }

  // Up to count bytes within the time limit of one call, as the driver
  // counts it: from the start of the call. The bytes come in small pieces,
  // each held off until the next is asked for, so that the limit can fall
  // inside a transfer; with a 7-bit compare, which the simulated bus does
  // not make, a byte at a time.
  int read(char* into, size_t count, size_t& stored, bool& end) {
    const int result = readWithin(timeoutSeconds, into, count, stored, end);
    bus->setTimeout(timeoutSeconds);
    return result;
  }

  int readWithin(double limit, char* into, size_t count, size_t& stored, bool& end) {
    const Deadline limitEnds = Deadline::ofTimeout(limit);
    const size_t piece = endsOnEos() && !comparesAllBits() ? 1 : READ_PIECE;
    stored = 0;
    end = false;
    while (stored < count && !end) {
      const double left = limitEnds.secondsLeft();
      if (!limitEnds.isForEver() && left <= 0) return BUS_E_TIMEOUT;
      bus->setTimeout(limitEnds.isForEver() ? 0 : left);
      size_t got = 0;
      const int result = receive(into + stored, std::min(piece, count - stored), got, end);
      stored += got;
      if (result != BUS_OK) return result;
      end = end || (endsOnEos() && isEos(static_cast<unsigned char>(into[stored - 1])));
    }
    return BUS_OK;
  }
};

thread_local int threadStatus = 0;
thread_local int threadError = 0;
thread_local long threadCount = 0;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "libgpib stand-in: %s\n", what);
  std::abort();
}

int finish(int status, int error, long count) {
  threadStatus = status;
  threadError = error;
  threadCount = count;
  return status;
}

int succeed(long count = 0, int extraStatus = 0) { return finish(CMPL | extraStatus, 0, count); }
int fail(int error, int extraStatus = 0, long count = 0) {
  return finish(GPIB_STATUS_ERR | extraStatus, error, count);
}

struct NumberKey {
  const char* prefix;
  int Board::*field;
};

constexpr NumberKey NUMBER_KEYS[] = {
    {"board=", &Board::index},
    {"pad=", &Board::pad},
    {"sad=", &Board::sad},
};

struct FlagKey {
  const char* item;
  int bit;
};

constexpr FlagKey EOS_FLAG_KEYS[] = {
    {"set-reos=yes", GPIB_EOS_REOS},
    {"set-xeos=yes", GPIB_EOS_XEOS},
    {"set-bin=yes", GPIB_EOS_BIN},
};

// A stand-in key taken out of the options, or false.
bool takeOwnKey(const std::string& item, Board& board) {
  if (item == "driver=absent") {
    board.noDriver = true;
    return true;
  }
  if (item == "complain=yes") {
    board.complains = true;
    return true;
  }
  if (item.rfind("eos=", 0) == 0) {
    board.eosMode = (board.eosMode & ~EOS_BYTE) | (std::atoi(item.c_str() + 4) & EOS_BYTE);
    return true;
  }
  for (const FlagKey& key : EOS_FLAG_KEYS) {
    if (item != key.item) continue;
    board.eosMode |= key.bit;
    return true;
  }
  for (const NumberKey& key : NUMBER_KEYS) {
    const size_t length = std::strlen(key.prefix);
    if (item.compare(0, length, key.prefix) != 0) continue;
    board.*key.field = std::atoi(item.c_str() + length);
    return true;
  }
  return false;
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
  board->timeoutSeconds = gpibTimeoutSeconds(DEFAULT_TIMEOUT_STEP);
  board->bus = std::make_unique<SimulatedBus>(*options, board->timeoutSeconds);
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

// The configured board behind ud, or nullptr when the call fails: EDVR
// (EBADF) without the device file, EARG for an index that is not
// configured, ENEB when the board is configured but not there.
Board* boardFor(int ud) {
  require(ud >= 0 && ud < GPIB_BOARD_COUNT, "descriptor is no board index");
  Board& board = current();
  if (board.noDriver) {
    fail(GPIB_EDVR, 0, EBADF);
    return nullptr;
  }
  if (ud != board.index) {
    if (board.complains) std::fputs("libgpib: invalid descriptor\n", stderr);
    fail(GPIB_EARG);
    return nullptr;
  }
  if (!board.usable || board.options.absent) {
    fail(GPIB_ENEB);
    return nullptr;
  }
  return &board;
}

// The library's form of a simulated-bus error number.
int failWith(int busError, bool reading, long count) {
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

int complete(int busError, long count = 0) {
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
  require(option == GPIB_ASK_PAD || option == GPIB_ASK_SAD || option == GPIB_ASK_SC,
          "ibask option not modelled");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  if (option == GPIB_ASK_PAD) *result = board->pad;
  if (option == GPIB_ASK_SAD) *result = board->sad < 0 ? 0 : ieee488::SECONDARY_BASE + board->sad;
  if (option == GPIB_ASK_SC) *result = board->options.notController ? 0 : 1;
  return succeed();
}

int ibtmo(int ud, int timeout) {
  require(timeout >= GPIB_TIMEOUT_NONE && timeout <= GPIB_TIMEOUT_STEPS, "no such time-out step");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  board->timeoutSeconds = gpibTimeoutSeconds(timeout);
  board->simulated().setTimeout(board->timeoutSeconds);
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
  if (board->options.noInstrument && board->simulated().systemController()) return fail(GPIB_ENOL);
  return complete(board->simulated().sendCommand(bytes), count);
}

int ibwrt(int ud, const void* data, long count) {
  TextView bytes = bytesOf(data, count);
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  long sent = 0;
  while (!bytes.empty()) {
    const size_t cut = board->sendWithEos() ? board->findEos(bytes) : TextView::npos;
    const TextView block = bytes.substr(0, cut);
    const bool eoi = board->sendEoi || cut != TextView::npos;
    if (const int k = board->simulated().sendData(block, eoi)) return failWith(k, false, sent);
    sent += static_cast<long>(block.size());
    bytes.remove_prefix(block.size());
  }
  return succeed(sent);
}

int ibrd(int ud, void* buffer, long count) {
  bytesOf(buffer, count);
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  char* into = static_cast<char*>(buffer);
  size_t stored = 0;
  bool end = false;
  const int result = board->read(into, static_cast<size_t>(count), stored, end);
  if (result != BUS_OK) return failWith(result, true, static_cast<long>(stored));
  return succeed(static_cast<long>(stored), end ? GPIB_STATUS_END : 0);
}

// As the library finds a listener: the board addressed to talk, the
// address sent as a listen address, NDAC looked at, then UNL. The simulated
// bus has no NDAC line to look at; its one listener is the instrument at
// primary address 1.
int ibln(int ud, int pad, int sad, short* found) {
  require(found != nullptr, "null result");
  require(pad >= 0 && pad <= 30 && sad == 0, "ibln address not modelled");
  Board* board = boardFor(ud);
  if (board == nullptr) return threadStatus;
  *found = 0;
  if (board->options.noInstrument) return succeed();
  const char addressing[] = {static_cast<char>(ieee488::UNL),
                             static_cast<char>(ieee488::TALK_BASE + 30),  // its own
                             static_cast<char>(ieee488::LISTEN_BASE + pad)};
  if (const int k = board->simulated().sendCommand(TextView(addressing, sizeof addressing)))
    return complete(k);
  *found = pad == 1 ? 1 : 0;
  return complete(board->simulated().sendCommand(TextView(addressing, 1)));
}

int ThreadIbsta() { return threadStatus; }
int ThreadIberr() { return threadError; }
long ThreadIbcntl() { return threadCount; }

}  // extern "C"
