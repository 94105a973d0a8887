// What the listing found: a QVX_INTERFACE value that reaches an instrument,
// and the instrument's answer to the identification query.
#pragma once

#include <string>
#include <vector>

#include "runtime/text.h"

// The identity listed for an instrument that gave no answer in time.
constexpr TextView NO_IDENTITY = "-";

struct FoundInstrument {
  std::string setting;
  std::string identity;  // as listed: text safe for a terminal, or NO_IDENTITY
};

// The line the listing prints for it, line feed included.
std::string listingLine(const FoundInstrument& found);

// An *IDN? answer as listed: the message's trailing line end removed, any
// other character that could act on a terminal shown as '?'
// (runtime/outside_text.h), at most IDENTITY_LIMIT bytes, cut between
// characters; NO_IDENTITY for an empty answer.
std::string identityText(TextView answer);
constexpr size_t IDENTITY_LIMIT = 200;

// What one place where the listing looks tells it: the instruments found
// there, and words for "where it looked" when nothing was found anywhere.
struct PlaceReport {
  std::vector<FoundInstrument> found;
  std::string looked;
};
