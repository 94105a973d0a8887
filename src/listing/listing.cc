#include "listing/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/instrument_search.h"
#include "bus/backend_table.h"
#include "runtime/breaks.h"
#include "runtime/outside_text.h"
#include "runtime/run_outcome.h"

namespace {

constexpr const char* NAME = "cpy-qvx --list";

// The lines printed so far stay; nothing else is left to do.
[[noreturn]] void endListingOnSignal(SignalKind) { exitRun(); }

// Every point where a signal ends the listing calls this one function: the
// probes never end the run themselves (a signal makes each come back with
// what it found), so the listing ends only between probes and after a
// failed write, and a change to how it ends is made here alone.
void endIfListingSignalled() { endIfSignalled(); }

void finishListing() {}

class Printer {
 public:
  void show(const std::vector<FoundInstrument>& found) {
    for (const FoundInstrument& instrument : found) {
      const std::string line = listingLine(instrument);
      ++shown_;
      if (failed_) continue;
      failed_ = std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
                std::fflush(stdout) != 0;
      if (failed_) {
        endIfListingSignalled();
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", NAME,
                     std::strerror(errno));
      }
    }
  }
  int shown() const { return shown_; }
  bool failed() const { return failed_; }

 private:
  int shown_ = 0;
  bool failed_ = false;
};

std::string joined(const std::vector<std::string>& places) {
  std::string text;
  for (const std::string& place : places) text += (text.empty() ? "" : "; ") + place;
  return text;
}

// Every back end's search, begun now, in the table's order.
std::vector<std::unique_ptr<InstrumentSearch>> startSearches() {
  std::vector<std::unique_ptr<InstrumentSearch>> searches;
  for (const BusBackendRow& row : busBackendTable())
    if (row.search != nullptr) searches.push_back(row.search());
  return searches;
}

}  // namespace

void listInstruments() {
  tellOutcomeByExitStatus();
  installBreakHandlers(endListingOnSignal, finishListing);
  const Deadline listingEnd = Deadline::after(LISTING_SECONDS);
  const std::vector<std::unique_ptr<InstrumentSearch>> searches = startSearches();
  Printer printer;
  std::vector<std::string> looked;
  for (const bool network : {false, true}) {
    for (const auto& search : searches) {
      if (search->awaitsTheNetwork() != network) continue;
      const PlaceReport report = search->found(listingEnd);
      endIfListingSignalled();
      printer.show(report.found);
      looked.push_back(report.looked);
    }
  }

  if (printer.shown() == 0)
    std::fprintf(stderr, "%s: no instrument found; looked at %s\n", NAME,
                 neutralised(joined(looked)).c_str());
  const bool listed = printer.shown() > 0 && !printer.failed();
  noteRunOutcome(listed ? RunOutcome::DONE : RunOutcome::REPORT);
  exitRun();
}
