#include "backends/gpib/gpib_listing.h"

#include <memory>

#include "backends/backend.h"
#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/gpib/gpib_backend.h"
#include "backends/gpib/gpib_library.h"
#include "backends/gpib/gpib_mapping.h"
#include "backends/gpib/gpib_wait.h"
#include "backends/identification.h"
#include "runtime/breaks.h"
#include "runtime/standard_streams.h"
#include "runtime/wait.h"

namespace {

constexpr int MAX_PRIMARY = 30;
// The library's time limit for each look at an address.
constexpr double LOOK_SECONDS = 0.1;

bool failed(int status) { return status < 0 || (status & GPIB_STATUS_ERR) != 0; }

// The board's own primary address, or -1 when the board does not open.
// The library writes a line of its own to standard error for each board
// that gpib.conf does not configure ("invalid descriptor"); those of the
// probe are kept off it, so that the listing's standard error is its own.
int ownAddress(const GpibLibrary& library, int board) {
  int pad = -1;
  StandardErrorSilenced quiet;
  if (failed(library.ibask(board, GPIB_ASK_PAD, &pad))) return -1;
  return pad;
}

// Whether a listener answers at pad; a failure's words (a board that is
// not controller-in-charge, or cannot see NDAC) in problem.
bool listenerAt(const GpibLibrary& library, int board, int pad, std::string& problem) {
  short found = 0;
  BreaksHeld held;  // the call ends by itself, within its time limit
  if (failed(library.ibln(board, pad, GPIB_NO_SAD, &found))) {
    problem = gpibErrorWords(library.ThreadIberr());
    return false;
  }
  return found != 0;
}

std::string identify(const std::string& libraryPath, int board, int pad, Deadline listingEnd) {
  const auto seconds = identifySeconds(listingEnd);
  if (!seconds) return std::string(NO_IDENTITY);
  const OpenedBackend opened =
      openGpibBackend("gpib:" + std::to_string(board), *seconds, libraryPath);
  if (!opened) return std::string(NO_IDENTITY);
  return askIdentity(*opened.backend, DeviceAddress{pad, -1});
}

void unaddress(const GpibLibrary& library, int board) {
  const char commands[] = {static_cast<char>(ieee488::UNT), static_cast<char>(ieee488::UNL)};
  BreaksHeld held;
  library.ibcmd(board, commands, sizeof commands);
}

// What was found on the board, in words for where the listing looked.
std::string listBoard(const GpibLibrary& library, const std::string& libraryPath, int board,
                      int own, Deadline listingEnd, PlaceReport& report) {
  library.ibtmo(board, gpibStepWithin(LOOK_SECONDS));
  std::string problem;
  for (int pad = 0; pad <= MAX_PRIMARY && !listingEnd.passed(); ++pad) {
    // A signal ends the probing; the listing takes it (listing.cc).
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) break;
    if (pad == own || !listenerAt(library, board, pad, problem)) continue;
    const std::string identity = identify(libraryPath, board, pad, listingEnd);
    unaddress(library, board);
    report.found.push_back(
        {"GPIB" + std::to_string(board) + "::" + std::to_string(pad) + "::INSTR", identity});
  }
  return std::to_string(board) + (problem.empty() ? ": no listener" : ": ibln failed, " + problem);
}

}  // namespace

PlaceReport listGpibInstruments(const std::string& libraryPath, Deadline listingEnd) {
  PlaceReport report;
  std::string problem;
  const auto library = loadGpibLibrary(libraryPath, problem);
  if (!library) {
    report.looked = "linux-gpib boards: " + problem;
    return report;
  }
  if (library->ibln == nullptr) {
    report.looked = "linux-gpib boards: " + libraryPath + " has no ibln";
    return report;
  }
  std::string opened;
  for (int board = 0; board < GPIB_BOARD_COUNT; ++board) {
    const int own = ownAddress(*library, board);
    if (own < 0) continue;
    opened += (opened.empty() ? "" : ", ") +
              listBoard(*library, libraryPath, board, own, listingEnd, report);
  }
  report.looked = opened.empty() ? "linux-gpib boards 0 to 15: none opens"
                                 : "linux-gpib board " + opened;
  return report;
}

std::unique_ptr<InstrumentSearch> startGpibSearch() {
  return std::make_unique<LocalSearch>(
      [library = gpibLibraryPath()](Deadline end) { return listGpibInstruments(library, end); });
}
