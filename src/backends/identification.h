// The identification query, the one message the listing sends to an
// instrument: "*IDN?" with a line feed and EOI, and its answer read to EOI.
// It is a query of IEEE 488.2 that every compliant instrument answers
// without a change of its state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/instrument_search.h"
#include "runtime/deadline.h"
#include "runtime/text.h"

constexpr TextView IDENTIFICATION_QUERY = "*IDN?\n";
// The most of an answer that is read.
constexpr size_t IDENTIFICATION_ROOM = 512;

// How long one instrument's answer may take: IDENTIFY_SECONDS, and never
// beyond the listing's end.
constexpr double IDENTIFY_SECONDS = 0.5;
Deadline identifyDeadline(Deadline listingEnd);
// The seconds of such a wait as a back end's time-out; nullopt when none
// are left (a back end's 0 would wait for ever).
std::optional<double> identifySeconds(Deadline listingEnd);

// Sends the query through a back end that was opened with a time-out and
// reads the answer; the answer as listed (identityText), NO_IDENTITY when
// none came.
std::string askIdentity(BusBackend& backend, std::optional<DeviceAddress> device);

// Each host that a network search found, identified in turn by identify,
// which gives its line or none when it takes no connection; a noted signal
// ends the round with the lines found so far (the listing then ends).
using HostIdentification = std::optional<FoundInstrument> (*)(const HostPort& host,
                                                               Deadline listingEnd);
std::vector<FoundInstrument> identifyEachHost(const std::vector<HostPort>& hosts,
                                              Deadline listingEnd, HostIdentification identify);
