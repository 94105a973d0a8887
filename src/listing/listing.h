// cpy-qvx --list: the instruments that this host can reach, one line each,
// "SETTING  IDENTITY": a QVX_INTERFACE value that reaches the instrument,
// two blanks, and its answer to *IDN? ("-" when none came in time).
//
// It looks on linux-gpib boards, at usbtmc devices, for VXI-11 hosts by a
// portmapper sweep and for HiSLIP instruments by mDNS (see each place's
// header); the network's answers are awaited while the local places are
// looked at. Nothing is sent to an instrument but the identification
// query (and on GPIB its addressing). Every wait ends by LISTING_SECONDS
// after the start, closing a link or session within a quarter of a second
// more, so that the listing ends within 2 s however little answers; a
// break (SIGINT, SIGTERM, SIGHUP) ends it at once, after the lines already
// printed, with the status that the signal gives a run (run_outcome.h).
#pragma once

#include <string>

// How long the network has to answer the sweeps, how long mDNS may take to
// resolve what it finds, and when every wait ends.
constexpr double SWEEP_SECONDS = 0.5;
constexpr double BROWSE_SECONDS = 1.0;
constexpr double LISTING_SECONDS = 1.5;

struct ListingPlaces {
  std::string gpibLibrary;  // as QVX_INTERFACE=gpib:N loads it
  std::string sysfsRoot = "/sys";
  std::string avahiLibrary;
};

// The places as the program looks at them: QVX_GPIB_LIBRARY or
// libgpib.so.0, /sys, libavahi-client.so.3.
ListingPlaces programPlaces();

// Prints the lines on standard output as they are found. With none, one
// line on standard error that says where it looked. Then ends the process
// as the program's other ends do (exitRun), so that nothing of a look that
// was given up on (a browse left to finish alone) runs on: with status 0
// when an instrument was listed, 1 with none or when standard output did
// not take a line.
[[noreturn]] void listInstruments(const ListingPlaces& places);
