// The bus adapter: the seven controller operations on an IEEE 488 interface.
//
// An address is a select code alone (1 to 99, the whole interface) or select
// code * 100 + primary address (and * 100 + secondary address). No operation
// raises: each ends by applying the completion rule to the registered
// BusErrorState (error_state.h), and the caller checks busErrorCode.
// Each returns the words of its failure for the report's hint: what
// happened, while waiting for what, where, the back end's own words first
// and what to try; empty when it succeeded. The words are the caller's to
// carry (the bus check raises with them): the adapter keeps none of them.
// An operation at an address without an interface is described as the
// mistake of the one interface, at select code 7.
//
// A signal that cut an operation's wait short ends the run there, as the
// input line's break does; a signal noted while no operation waits is taken
// at the start of the next operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "backends/bus_codes.h"
#include "runtime/text.h"

// IFC with REN, the interface made active controller at bus address 30, and
// its settings back to their defaults.
std::string busReset(int32_t selectCode);
// DCL to every device for a select code; SDC to one device for an address.
std::string busClear(int32_t address);
// Flag on: an input ends at the first byte of matchText. Flag off: it does not.
std::string busSetMatch(int32_t selectCode, const Text& matchText, int16_t flag);
// Flag on: the last output byte carries EOI, and an input ends at a byte with EOI.
std::string busSetEoi(int32_t selectCode, int16_t flag);
// Sends the first `length` bytes of text, then the end-of-line sequence.
std::string busOutputString(int32_t address, const Text& text, int16_t length);
// Reads into the start of buffer until the count (the smaller of maxCount and
// the buffer's length), EOI or the match character; actualCount is the
// number of bytes stored. Bytes past actualCount keep their contents.
std::string busEnterString(int32_t address, Text& buffer, int16_t maxCount, int16_t& actualCount);
// The termination bits of the last input at the select code.
std::string busTerminationReason(int32_t selectCode, int16_t& reason);

// What an operation waits for, in the operator's words ("the format
// answer"), and for a wait for the image's bytes, how many came before it:
// the words of its failure say so, and count the bytes that the failed
// input stored too. Each operation that can wait also takes one, after its
// own arguments; without it, a failure is described by the operation's own
// words.
struct BusWaitFor {
  std::string what;
  std::optional<size_t> imageBytesBefore = std::nullopt;
};
std::string busReset(int32_t selectCode, const BusWaitFor& waitFor);
std::string busClear(int32_t address, const BusWaitFor& waitFor);
std::string busOutputString(int32_t address, const Text& text, int16_t length, const BusWaitFor& waitFor);
std::string busEnterString(int32_t address, Text& buffer, int16_t maxCount, int16_t& actualCount,
                    const BusWaitFor& waitFor);

// The run is ending: every back end is destroyed, so that it can leave its
// interface as its protocol asks (a network link is closed, not dropped).
// Bounded in time by each back end; never raises. Every interface and its
// settings are forgotten, as at program start: a later operation reads
// QVX_INTERFACE and QVX_TIMEOUT anew and opens its back end again (tests
// run the adapter many times in one process this way).
void busAdapterShutdown();
