// cpy-qvx --list: the instruments that this host can reach, one line each,
// "SETTING  IDENTITY": a QVX_INTERFACE value that reaches the instrument,
// two blanks, and its answer to *IDN? ("-" when none came in time).
//
// It looks wherever a back end's row offers a search
// (backends/instrument_search.h): on linux-gpib boards, at usbtmc devices,
// for VXI-11 hosts by a portmapper sweep and for HiSLIP instruments by mDNS
// (see each back end's listing header); the network's answers are awaited
// while the local places are looked at. Nothing is sent to an instrument
// but the identification query (and on GPIB its addressing). Every wait
// ends by LISTING_SECONDS after the start, closing a link or session within
// a quarter of a second more, so that the listing ends within 2 s however
// little answers; a break (SIGINT, SIGTERM, SIGHUP) ends it at once, after
// the lines already printed, with the status that the signal gives a run
// (run_outcome.h).
#pragma once

// When every wait of the listing ends.
constexpr double LISTING_SECONDS = 1.5;

// Prints the lines on standard output as they are found. With none, one
// line on standard error that says where it looked. Then ends the process
// as the program's other ends do (exitRun), so that nothing of a look that
// was given up on (a browse left to finish alone) runs on: with status 0
// when an instrument was listed, 1 with none or when standard output did
// not take a line.
[[noreturn]] void listInstruments();
