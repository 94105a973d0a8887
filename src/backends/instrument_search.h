// What a back end offers cpy-qvx --list through its row of the back-end
// table: a search for the instruments it can reach, begun when the listing
// starts and asked once for what it found. A search that asks the network
// sends its questions when it is begun, so that the answers come in while
// the local places are looked at; the listing asks the local searches
// first, in the table's order, then those that await the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backends/found_instrument.h"
#include "runtime/deadline.h"

// A host that a network search found: an IPv4 address in dotted form, and
// the port it serves on.
struct HostPort {
  std::string host;
  uint16_t port;
};

class InstrumentSearch {
 public:
  virtual ~InstrumentSearch() = default;
  // Whether what it finds comes from the network, and is awaited after
  // the local places.
  virtual bool awaitsTheNetwork() const = 0;
  // What it found, every wait ended by listingEnd. A noted signal cuts it
  // short with what was found so far; the listing then ends.
  virtual PlaceReport found(Deadline listingEnd) = 0;
};

// Begins a back end's search now.
using InstrumentSearchStart = std::unique_ptr<InstrumentSearch> (*)();

// A search of a place on this host, looked at only when it is asked.
class LocalSearch : public InstrumentSearch {
 public:
  explicit LocalSearch(std::function<PlaceReport(Deadline)> look) : look_(std::move(look)) {}
  bool awaitsTheNetwork() const override { return false; }
  PlaceReport found(Deadline listingEnd) override { return look_(listingEnd); }

 private:
  std::function<PlaceReport(Deadline)> look_;
};
