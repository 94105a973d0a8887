#include "backends/gpib/gpib_backend.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/gpib/gpib_call.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "backends/gpib/gpib_wait.h"
#include "runtime/decimal_number.h"
#include "runtime/letter_case.h"
#include "runtime/wait.h"
#include "runtime/wire_trace.h"

namespace {

constexpr int MAX_PRIMARY = 30;
constexpr int MAX_SECONDARY = 31;

// The addresses that may reach the library: a primary address that is not
// the board's own, and a secondary address or none.
bool validDevice(DeviceAddress device, DeviceAddress own) {
  return device.primary >= 0 && device.primary <= MAX_PRIMARY && device.primary != own.primary &&
         device.secondary >= -1 && device.secondary <= MAX_SECONDARY;
}

// The library's counts are ints.
bool fitsCount(size_t count) { return count <= static_cast<size_t>(INT_MAX); }

std::string none() { return {}; }

std::string addressWords(DeviceAddress device) {
  std::string words = "primary address " + std::to_string(device.primary);
  if (device.secondary >= 0) words += ", secondary address " + std::to_string(device.secondary);
  return words;
}

class GpibBackend final : public BusBackend {
 public:
  GpibBackend(std::unique_ptr<GpibLibrary> library, int board, DeviceAddress own,
              double timeoutSeconds)
      : library_(std::move(library)), board_(board), own_(own), calls_(*library_, board, timeoutSeconds) {}

  BusOutcome reset() override;
  BusOutcome clearAll() override;
  BusOutcome clearDevice(DeviceAddress device) override;
  BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules) override;

 private:
  template <class Arguments>
  CallResult outcome(int returned, const char* function, Arguments arguments) {
    return calls_.outcome(returned, function, arguments);
  }
  CallResult transfer(size_t count, const TransferCall& call, size_t& done, bool& end) {
    return calls_.transfer(count, call, done, end);
  }
  CallResult ask(int option, int& value);
  CallResult command(const Text& bytes);
  // The call's outcome, with words for the operator when nothing listened.
  BusOutcome noted(const CallResult& ended, std::optional<DeviceAddress> device) const;
  CallResult write(TextView bytes);
  CallResult read(char* buffer, size_t count, bool& end, size_t& got);

  std::unique_ptr<GpibLibrary> library_;
  int board_;
  DeviceAddress own_;
  BoardCalls calls_;
};

CallResult GpibBackend::ask(int option, int& value) {
  return outcome(library_->ibask(board_, option, &value), "ibask",
                 [&] { return gpibOptionName(option) + ", value " + std::to_string(value); });
}

BusOutcome GpibBackend::noted(const CallResult& ended, std::optional<DeviceAddress> device) const {
  const int outcome = ended.outcome;
  const bool noListener =
      outcome != BUS_OK && (ended.status & GPIB_STATUS_ERR) != 0 && ended.error == GPIB_ENOL;
  if (!noListener) return outcome;
  const std::string board = "linux-gpib board " + std::to_string(board_);
  std::string words = device ? "no listener at " + addressWords(*device) + " on " + board
                             : "no device listens on " + board;
  words += " (" + gpibErrorWords(GPIB_ENOL) + ")";
  // The board said so at once: no wait ran out.
  BusOutcome absent(outcome, words);
  absent.happened = device ? "nothing listened" : "nothing listens on the bus";
  absent.nothingListens = !device;
  absent.noListener = true;
  return absent;
}

CallResult GpibBackend::command(const Text& bytes) {
  size_t done = 0;
  bool end = false;
  const TransferCall call{
      "ibcmd",
      [&](size_t from) {
        return library_->ibcmd(board_, bytes.data() + from, static_cast<long>(bytes.size() - from));
      },
      [&](size_t from) { return commandMessages(TextView(bytes).substr(from)); }, nullptr};
  return transfer(bytes.size(), call, done, end);
}

// EOI, when asked for, goes with the last byte of the last call: the one
// that moves the rest.
CallResult GpibBackend::write(TextView bytes) {
  size_t done = 0;
  bool end = false;
  const TransferCall call{
      "ibwrt",
      [&](size_t from) {
        return library_->ibwrt(board_, bytes.data() + from, static_cast<long>(bytes.size() - from));
      },
      [&](size_t from) { return traceBytes(bytes.substr(from)); }, nullptr};
  return transfer(bytes.size(), call, done, end);
}

// Up to count bytes, until the library's END (EOI, or the match byte that
// ibeos set). got is what was stored, also when it failed part way.
CallResult GpibBackend::read(char* buffer, size_t count, bool& end, size_t& got) {
  const TransferCall call{
      "ibrd",
      [&](size_t from) { return library_->ibrd(board_, buffer + from, static_cast<long>(count - from)); },
      [&](size_t from) { return std::to_string(count - from) + " bytes"; },
      [&](size_t from, size_t moved) { return traceBytes(TextView(buffer + from, moved)); }};
  return transfer(count, call, got, end);
}

// The library cannot release REN within the IFC pulse: it is released just
// before the pulse and asserted again just after it, so the devices see it
// fall and rise about the interface clear, as they would within it.
BusOutcome GpibBackend::reset() {
  int systemController = 0;
  if (int failure = ask(GPIB_ASK_SC, systemController).outcome) return failure;
  if (systemController == 0) return BUS_E_NOT_CONTROLLER;
  if (int failure =
          outcome(library_->ibsre(board_, 0), "ibsre", [] { return std::string("0"); }).outcome)
    return failure;
  if (int failure = outcome(library_->ibsic(board_), "ibsic", none).outcome) return failure;
  return outcome(library_->ibsre(board_, 1), "ibsre", [] { return std::string("1"); }).outcome;
}

BusOutcome GpibBackend::clearAll() {
  return noted(command(Text(1, static_cast<char>(ieee488::DCL))), std::nullopt);
}

BusOutcome GpibBackend::clearDevice(DeviceAddress device) {
  if (!validDevice(device, own_)) return BUS_E_SELECT;
  return noted(command(listenAddressing(device, own_) + static_cast<char>(ieee488::SDC)), device);
}

BusOutcome GpibBackend::output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) {
  if (device && !validDevice(*device, own_)) return BUS_E_SELECT;
  if (!fitsCount(bytes.size())) return BUS_E_RANGE;
  if (device)
    if (CallResult addressed = command(listenAddressing(*device, own_)); addressed.outcome)
      return noted(addressed, device);
  if (bytes.empty()) return BUS_OK;
  const int eoi = eoiOnLast ? 1 : 0;
  if (int failure =
          outcome(library_->ibeot(board_, eoi), "ibeot", [&] { return std::to_string(eoi); }).outcome)
    return failure;
  return noted(write(bytes), device);
}

int eosMode(const EnterRules& rules) {
  // Without the match byte no byte value may end a read: binary data comes
  // through whole. With it, all 8 bits are compared.
  if (!rules.matchEnabled) return 0;
  return GPIB_EOS_REOS | GPIB_EOS_BIN | rules.matchCharacter;
}

EnterResult GpibBackend::enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                       const EnterRules& rules) {
  size_t stored = 0;
  int termination = 0;
  if (device && !validDevice(*device, own_)) return {BUS_E_SELECT, stored, termination};
  if (!fitsCount(count) || (buffer == nullptr && count > 0)) return {BUS_E_RANGE, stored, termination};
  if (device)
    if (CallResult addressed = command(talkAddressing(*device, own_)); addressed.outcome)
      return {noted(addressed, device), stored, termination};
  if (count == 0) {
    termination = BUS_TERM_COUNT;
    return {BUS_OK, stored, termination};
  }
  const int mode = eosMode(rules);
  if (int failure =
          outcome(library_->ibeos(board_, mode), "ibeos", [&] { return gpibEosWords(mode); }).outcome)
    return {failure, stored, termination};
  // The library always ends a read at EOI; when EOI is to be ignored, the
  // read goes on from where it stopped.
  while (termination == 0) {
    bool end = false;
    size_t got = 0;
    const int failure = read(buffer + stored, count - stored, end, got).outcome;
    stored += got;
    if (failure != BUS_OK) return {failure, stored, termination};
    if (got == 0) return {BUS_E_UNKNOWN, stored, termination};
    termination =
        gpibTermination(end, stored, count, rules, static_cast<unsigned char>(buffer[stored - 1]));
  }
  return {BUS_OK, stored, termination};
}

constexpr TextView SCHEME_PREFIX = "gpib:";

// "gpib:0" to "gpib:15", the index in decimal without sign or leading zeros.
bool parseBoard(TextView setting, int& board) {
  if (!startsIgnoringCase(setting, SCHEME_PREFIX)) return false;
  const TextView text = setting.substr(SCHEME_PREFIX.size());
  if (text.size() > 1 && text[0] == '0') return false;
  const auto index = parseWholeNumber(text);
  if (!index || *index >= GPIB_BOARD_COUNT) return false;
  board = static_cast<int>(*index);
  return true;
}

// linux-gpib is no distribution package: it is built from its source.
std::string noLibraryHint(int board, const std::string& why) {
  return why + "; build linux-gpib from its source (its kernel modules and libgpib.so.0), " +
         "configure board " + std::to_string(board) + " in gpib.conf and run gpib_config, " +
         "or choose another QVX_INTERFACE (sim, vxi11://HOST)";
}

// A failed system call with one of these errno values at the first call
// means that the board's device file is missing or not usable (the library
// leaves EBADF from a later call of its own in place of ENOENT).
constexpr int NO_DEVICE_FILE_ERRNOS[] = {ENOENT, EBADF, ENODEV, ENXIO};

bool noDeviceFile(const CallResult& failure) {
  if (failure.error != GPIB_EDVR) return false;
  for (int value : NO_DEVICE_FILE_ERRNOS)
    if (failure.count == value) return true;
  return false;
}

// The one line that says why board `board` does not answer, from the first
// call that failed.
std::string noBoardHint(int board, const CallResult& failure) {
  const std::string index = std::to_string(board);
  const std::string otherwise = ", or choose another QVX_INTERFACE";
  if (noDeviceFile(failure))
    return "cannot open /dev/gpib" + index + " (is the driver loaded and gpib_config run?)" +
           otherwise;
  if (failure.error == GPIB_EARG)
    return "board " + index + " is not configured in gpib.conf (" +
           gpibErrorWords(failure.error) + "); add it there and run gpib_config --minor " + index +
           otherwise;
  std::string why = gpibErrorWords(failure.error);
  if (failure.error == GPIB_EDVR)
    why += ": " + std::string(std::strerror(static_cast<int>(failure.count)));
  return "linux-gpib board " + index + " does not answer (" + why +
         "); configure it in gpib.conf and run gpib_config --minor " + index + otherwise;
}

// The board's own primary address (0 to 30) and secondary address (-1 for
// none), as its configuration gives them.
bool askOwnAddress(GpibLibrary& library, int board, DeviceAddress& own, CallResult& failure) {
  int primary = -1;
  int secondary = 0;
  failure = traced(library, library.ibask(board, GPIB_ASK_PAD, &primary), "ibask", board,
                   [&] { return gpibOptionName(GPIB_ASK_PAD) + ", value " + std::to_string(primary); });
  if (failure.outcome != BUS_OK) return false;
  failure = traced(library, library.ibask(board, GPIB_ASK_SAD, &secondary), "ibask", board,
                   [&] { return gpibOptionName(GPIB_ASK_SAD) + ", value " + std::to_string(secondary); });
  if (failure.outcome != BUS_OK) return false;
  own = {primary, secondary == 0 ? -1 : secondary - ieee488::SECONDARY_BASE};
  return true;
}

bool validOwnAddress(DeviceAddress own) {
  return own.primary >= 0 && own.primary <= MAX_PRIMARY && own.secondary >= -1 &&
         own.secondary <= MAX_SECONDARY;
}

std::string ownAddressText(DeviceAddress own) {
  std::string text = std::to_string(own.primary);
  if (own.secondary != -1) text += " with secondary address " + std::to_string(own.secondary);
  return text;
}

// Opens the board: its own address, and its end-of-string mode off before
// any write, whatever gpib.conf set (set-xeos would make writes endless).
// false with the one-line hint when it does not answer.
bool openBoard(GpibLibrary& library, int board, DeviceAddress& own, std::string& problem) {
  CallResult failure;
  if (!askOwnAddress(library, board, own, failure)) {
    problem = noBoardHint(board, failure);
    return false;
  }
  if (!validOwnAddress(own)) {
    problem = "linux-gpib board " + std::to_string(board) +
              " reports bus address " + ownAddressText(own) +
              "; correct its pad and sad in gpib.conf, or choose another QVX_INTERFACE";
    return false;
  }
  failure = traced(library, library.ibeos(board, 0), "ibeos", board, [] { return gpibEosWords(0); });
  if (failure.outcome != BUS_OK) {
    problem = noBoardHint(board, failure);
    return false;
  }
  return true;
}

}  // namespace

// Nothing in the open waits (the board answers ibask and ibeos at once), so
// it ends in the back end or refused.
OpenedBackend openGpibBackend(TextView setting, double timeoutSeconds,
                              const std::string& libraryPath) {
  int board = 0;
  if (!parseBoard(setting, board))
    return OpenedBackend::refused("the board index must be a number from 0 to 15");
  std::string reason;
  auto library = loadGpibLibrary(libraryPath, reason);
  if (!library) return OpenedBackend::refused(noLibraryHint(board, reason));
  DeviceAddress own;
  std::string problem;
  if (!openBoard(*library, board, own, problem)) return OpenedBackend::refused(std::move(problem));
  return std::make_unique<GpibBackend>(std::move(library), board, own, timeoutSeconds);
}

std::string gpibLibraryPath() {
  const char* library = std::getenv("QVX_GPIB_LIBRARY");
  return library != nullptr && *library != '\0' ? library : GPIB_LIBRARY_NAME;
}

OpenedBackend openGpibSetting(TextView setting, double timeoutSeconds) {
  return openGpibBackend(setting, timeoutSeconds, gpibLibraryPath());
}
