// The identification query, the one message the listing sends to an
// instrument: "*IDN?" with a line feed and EOI, and its answer read to EOI.
// It is a query of IEEE 488.2 that every compliant instrument answers
// without a change of its state.
#pragma once

#include <optional>
#include <string>

#include "backends/backend.h"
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
