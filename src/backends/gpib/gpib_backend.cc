#include "backends/gpib/gpib_backend.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "runtime/decimal_number.h"

namespace {

constexpr int MAX_PRIMARY = 30;
constexpr int MAX_SECONDARY = 31;

// The addresses that may reach the library: a primary address that is not
// the board's own, and a secondary address or none.
bool validDevice(DeviceAddress device, int ownAddress) {
  return device.primary >= 0 && device.primary <= MAX_PRIMARY && device.primary != ownAddress &&
         device.secondary >= -1 && device.secondary <= MAX_SECONDARY;
}

// The library's counts are ints.
bool fitsCount(size_t count) { return count <= static_cast<size_t>(INT_MAX); }

// The adapter error number of the call that returned `returned`, from the
// calling thread's status. A negative return counts as a failure too.
int callOutcome(const GpibLibrary& library, int returned) {
  int status = library.ThreadIbsta();
  if (returned < 0 || (returned & GPIB_STATUS_ERR) != 0) status |= GPIB_STATUS_ERR;
  return gpibOutcome(status, library.ThreadIberr(), library.ThreadIbcnt());
}

class GpibBackend final : public BusBackend {
 public:
  GpibBackend(std::unique_ptr<GpibLibrary> library, int board, int ownAddress)
      : library_(std::move(library)), board_(board), ownAddress_(ownAddress) {}

  int reset() override;
  int clearAll() override { return command(Text(1, static_cast<char>(ieee488::DCL))); }
  int clearDevice(DeviceAddress device) override;
  int output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  int enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules, size_t& stored, int& termination) override;

 private:
  int outcome(int returned) const { return callOutcome(*library_, returned); }
  int command(const Text& bytes) {
    return outcome(library_->ibcmd(board_, bytes.data(), static_cast<long>(bytes.size())));
  }
  int ask(int option, int& value) { return outcome(library_->ibask(board_, option, &value)); }
  int readOwnAddress();
  int read(char* buffer, size_t count, bool& end, size_t& got);

  std::unique_ptr<GpibLibrary> library_;
  int board_;
  int ownAddress_;
};

int GpibBackend::readOwnAddress() {
  int address = -1;
  if (int failure = ask(GPIB_ASK_PAD, address)) return failure;
  if (address < 0 || address > MAX_PRIMARY) return BUS_E_SELECT;
  ownAddress_ = address;
  return BUS_OK;
}

// The library cannot release REN within the IFC pulse: it is released just
// before the pulse and asserted again just after it, so the devices see it
// fall and rise about the interface clear, as they would within it.
int GpibBackend::reset() {
  int systemController = 0;
  if (int failure = ask(GPIB_ASK_SC, systemController)) return failure;
  if (systemController == 0) return BUS_E_NOT_CONTROLLER;
  if (int failure = outcome(library_->ibsre(board_, 0))) return failure;
  if (int failure = outcome(library_->ibsic(board_))) return failure;
  if (int failure = outcome(library_->ibsre(board_, 1))) return failure;
  return readOwnAddress();
}

int GpibBackend::clearDevice(DeviceAddress device) {
  if (!validDevice(device, ownAddress_)) return BUS_E_SELECT;
  return command(listenAddressing(device, ownAddress_) + static_cast<char>(ieee488::SDC));
}

int GpibBackend::output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) {
  if (device && !validDevice(*device, ownAddress_)) return BUS_E_SELECT;
  if (!fitsCount(bytes.size())) return BUS_E_RANGE;
  if (device)
    if (int failure = command(listenAddressing(*device, ownAddress_))) return failure;
  if (bytes.empty()) return BUS_OK;
  if (int failure = outcome(library_->ibeot(board_, eoiOnLast ? 1 : 0))) return failure;
  return outcome(library_->ibwrt(board_, bytes.data(), static_cast<long>(bytes.size())));
}

// One ibrd of up to count bytes. got is what it stored, also when it
// failed part way, and never more than count whatever the library says;
// after a failed system call the count is errno, and nothing was stored.
int GpibBackend::read(char* buffer, size_t count, bool& end, size_t& got) {
  const int failure = outcome(library_->ibrd(board_, buffer, static_cast<long>(count)));
  const int status = library_->ThreadIbsta();
  const int error = library_->ThreadIberr();
  const int reported = library_->ThreadIbcnt();
  const bool countIsErrno = failure != BUS_OK && (error == GPIB_EDVR || error == GPIB_EFSO);
  if (reported < 0 || static_cast<size_t>(reported) > count)
    return failure ? failure : BUS_E_UNKNOWN;
  got = countIsErrno ? 0 : static_cast<size_t>(reported);
  end = (status & GPIB_STATUS_END) != 0;
  return failure;
}

int eosMode(const EnterRules& rules) {
  // Without the match byte no byte value may end a read: binary data comes
  // through whole. With it, all 8 bits are compared.
  if (!rules.matchEnabled) return 0;
  return GPIB_EOS_REOS | GPIB_EOS_BIN | rules.matchCharacter;
}

int GpibBackend::enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                       const EnterRules& rules, size_t& stored, int& termination) {
  stored = 0;
  termination = 0;
  if (device && !validDevice(*device, ownAddress_)) return BUS_E_SELECT;
  if (!fitsCount(count) || (buffer == nullptr && count > 0)) return BUS_E_RANGE;
  if (device)
    if (int failure = command(talkAddressing(*device, ownAddress_))) return failure;
  if (count == 0) {
    termination = BUS_TERM_COUNT;
    return BUS_OK;
  }
  if (int failure = outcome(library_->ibeos(board_, eosMode(rules)))) return failure;
  // The library always ends a read at EOI; when EOI is to be ignored, the
  // read goes on from where it stopped.
  while (termination == 0) {
    bool end = false;
    size_t got = 0;
    const int failure = read(buffer + stored, count - stored, end, got);
    stored += got;
    if (failure != BUS_OK) return failure;
    if (got == 0) return BUS_E_UNKNOWN;
    termination =
        gpibTermination(end, stored, count, rules, static_cast<unsigned char>(buffer[stored - 1]));
  }
  return BUS_OK;
}

constexpr TextView SCHEME_PREFIX = "gpib:";

// "gpib:0" to "gpib:15", the index in decimal without sign or leading zeros.
bool parseBoard(TextView setting, int& board) {
  if (setting.substr(0, SCHEME_PREFIX.size()) != SCHEME_PREFIX) return false;
  const TextView text = setting.substr(SCHEME_PREFIX.size());
  if (text.size() > 1 && text[0] == '0') return false;
  const auto index = parseWholeNumber(text);
  if (!index || *index >= GPIB_BOARD_COUNT) return false;
  board = static_cast<int>(*index);
  return true;
}

// Why a board does not answer, from the failed call's error.
std::string boardFailure(const GpibLibrary& library) {
  const int error = library.ThreadIberr();
  if (error == GPIB_EDVR) return std::strerror(library.ThreadIbcnt());
  if (error == GPIB_ENEB) return "no such board, its driver not loaded, or not configured";
  return "library error " + std::to_string(error);
}

std::string settingName(TextView setting) { return "QVX_INTERFACE=" + Text(setting); }

std::string noLibraryHint(TextView setting, int board, const std::string& why) {
  return settingName(setting) + ": " + why + "; install linux-gpib and configure board " +
         std::to_string(board) + ", or choose another QVX_INTERFACE (sim, vxi11://HOST)";
}

std::string noBoardHint(TextView setting, int board, const std::string& why) {
  const std::string index = std::to_string(board);
  return settingName(setting) + ": linux-gpib board " + index + " does not answer (" + why +
         "); configure it in gpib.conf and run gpib_config --minor " + index +
         ", or choose another QVX_INTERFACE";
}

// The board's own primary address, or -1 with the reason when it does not
// answer; the time-out is set on the way.
int openBoard(GpibLibrary& library, int board, double timeoutSeconds, std::string& why) {
  int address = -1;
  if (callOutcome(library, library.ibask(board, GPIB_ASK_PAD, &address)) != BUS_OK) {
    why = boardFailure(library);
    return -1;
  }
  if (address < 0 || address > MAX_PRIMARY) {
    why = "it reports bus address " + std::to_string(address);
    return -1;
  }
  if (callOutcome(library, library.ibtmo(board, gpibTimeoutStep(timeoutSeconds))) != BUS_OK) {
    why = boardFailure(library);
    return -1;
  }
  return address;
}

}  // namespace

std::unique_ptr<BusBackend> openGpibBackend(TextView setting, double timeoutSeconds,
                                            std::string& problem, const std::string& libraryPath) {
  int board = 0;
  if (!parseBoard(setting, board)) {
    problem = settingName(setting) + ": the board index must be a number from 0 to 15";
    return nullptr;
  }
  std::string reason;
  auto library = loadGpibLibrary(libraryPath, reason);
  if (!library) {
    problem = noLibraryHint(setting, board, reason);
    return nullptr;
  }
  const int ownAddress = openBoard(*library, board, timeoutSeconds, reason);
  if (ownAddress < 0) {
    problem = noBoardHint(setting, board, reason);
    return nullptr;
  }
  return std::make_unique<GpibBackend>(std::move(library), board, ownAddress);
}

std::unique_ptr<BusBackend> openGpibSetting(TextView setting, double timeoutSeconds,
                                            std::string& problem) {
  const char* library = std::getenv("QVX_GPIB_LIBRARY");
  const bool named = library != nullptr && *library != '\0';
  return openGpibBackend(setting, timeoutSeconds, problem, named ? library : GPIB_LIBRARY_NAME);
}
