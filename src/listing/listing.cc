#include "listing/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/gpib/gpib_backend.h"
#include "listing/avahi_library.h"
#include "listing/gpib_listing.h"
#include "listing/hislip_browse.h"
#include "listing/hislip_listing.h"
#include "listing/portmapper_sweep.h"
#include "listing/usbtmc_listing.h"
#include "listing/vxi11_listing.h"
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

}  // namespace

ListingPlaces programPlaces() {
  ListingPlaces places;
  const char* gpib = std::getenv("QVX_GPIB_LIBRARY");
  places.gpibLibrary = gpib != nullptr && *gpib != '\0' ? gpib : GPIB_LIBRARY_NAME;
  places.avahiLibrary = AVAHI_LIBRARY_NAME;
  return places;
}

void listInstruments(const ListingPlaces& places) {
  tellOutcomeByExitStatus();
  installBreakHandlers(endListingOnSignal, finishListing);
  const Deadline listingEnd = Deadline::after(LISTING_SECONDS);
  PortmapperSweep sweep(VXI11_CORE_PROGRAM);
  HislipBrowse browse(places.avahiLibrary, Deadline::after(BROWSE_SECONDS));
  const Deadline sweepEnd = Deadline::after(SWEEP_SECONDS);
  Printer printer;
  std::vector<std::string> looked;

  PlaceReport gpib = listGpibInstruments(places.gpibLibrary, listingEnd);
  endIfListingSignalled();
  printer.show(gpib.found);
  looked.push_back(gpib.looked);
  PlaceReport usbtmc = listUsbtmcInstruments(places.sysfsRoot, listingEnd);
  endIfListingSignalled();
  printer.show(usbtmc.found);
  looked.push_back(usbtmc.looked);

  const std::vector<HostPort> hosts = sweep.answers(sweepEnd);
  endIfListingSignalled();
  const std::vector<FoundInstrument> vxi11 = identifyVxi11Hosts(hosts, listingEnd);
  endIfListingSignalled();
  printer.show(vxi11);
  looked.push_back("VXI-11 portmappers " + sweep.where() + ": none");
  const std::vector<HostPort> services = browse.services(listingEnd);
  endIfListingSignalled();
  const std::vector<FoundInstrument> hislip = identifyHislipServices(services, listingEnd);
  endIfListingSignalled();
  printer.show(hislip);
  looked.push_back(browse.where());

  if (printer.shown() == 0)
    std::fprintf(stderr, "%s: no instrument found; looked at %s\n", NAME,
                 neutralised(joined(looked)).c_str());
  const bool listed = printer.shown() > 0 && !printer.failed();
  noteRunOutcome(listed ? RunOutcome::DONE : RunOutcome::REPORT);
  exitRun();
}
