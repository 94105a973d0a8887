// A model of an IEEE 488 bus with this program's interface as system
// controller and a simulated QVX instrument at primary address 1. The sim
// back end, the network server and test fixtures drive it through these
// controller primitives. Every wait is bounded by the time-out given.
//
// The interface has bus address 30 (talk 0x5E, listen 0x3E) and is active
// controller from the start, as a system controller brought on line is;
// the instrument's behaviour is in qvx_instrument.h. One caller at a time:
// the model is not shared between threads.
//
// Every byte passes with a full handshake, so it needs a device that takes
// part: a command byte needs the instrument on the bus, a data byte from
// the controller needs the instrument addressed to listen, and a data byte
// to the controller needs the instrument addressed to talk with something
// to send. When there is none, the primitive waits for the time-out and
// gives BUS_E_TIMEOUT (0: it waits for ever); a signal noted during any
// wait, the rate's pacing included, cuts it short with BUS_E_TIMEOUT, the
// run's ending being the caller's to decide; the bytes moved before the
// wait are kept (stored, the instrument's state). With rate=B, moving n
// bytes takes n / B seconds, and a bus slower than one byte per time-out
// gives BUS_E_TIMEOUT. The pacing keeps B over any stretch longer than a
// fiftieth of a second: a wait that ended late, or a caller a little late
// for the next bytes, is made up by the bytes that follow.
//
// Checks come first, in this order: with fault=absent every primitive
// gives BUS_E_SELECT; with fault=not-controller every primitive gives
// BUS_E_NOT_CONTROLLER; sendData needs the interface addressed to talk and
// receiveData needs it addressed to listen (by its own addresses in
// sendCommand), else BUS_E_ADDRESSING. With fault=no-instrument IFC and REN
// work, and every command or data byte waits as above. stall=N ends the
// image after N bytes with no EOI, so the receiveData that wants more waits.
//
// Hold-off: a device sends a byte only when receiveData takes it, so an
// input ended by its count (or by EOI or the match character) leaves the
// next byte with the talker; the next receiveData, after any addressing,
// gets it first. DCL, SDC and a new program message discard it with the
// rest of the instrument's output; IFC and addressing keep it.
//
// The trace (trace=PATH, bus_trace.h) is flushed at the end of every
// primitive and before every wait.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"

struct SimOptions {
  std::optional<size_t> imageSize;  // image=N: byte i is i mod 256; else the BMP picture
  Text format = "BMP";              // format=TEXT
  std::optional<size_t> stallAfter; // stall=N
  std::optional<double> rate;       // rate=B bytes a second
  bool absent = false;              // fault=absent
  bool notController = false;       // fault=not-controller
  bool noInstrument = false;        // fault=no-instrument
  std::string tracePath;            // trace=PATH
};

// Parses "KEY=VALUE,..." (the part after "sim:"; empty for plain "sim").
// Gives nullopt and a one-line problem for an unknown key or a bad value.
std::optional<SimOptions> parseSimOptions(TextView text, std::string& problem);

// How the bus waits: until the deadline. It gives false when something
// else cut the wait short; the primitive then gives BUS_E_TIMEOUT at once,
// keeping the bytes already moved. The default pauses (runtime/wait.h),
// and a signal cuts it short.
using SimWait = std::function<bool(Deadline deadline)>;

class SimulatedBus {
 public:
  SimulatedBus(const SimOptions& options, double timeoutSeconds);
  ~SimulatedBus();
  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  bool interfacePresent() const;
  bool systemController() const;

  // Each returns an adapter error number (0 for success).
  // An IFC pulse, REN released during it and asserted again.
  int interfaceClear();
  int remoteEnable(bool asserted);
  // Bytes sent with ATN asserted: addressing and commands (DCL, SDC, ...).
  int sendCommand(TextView bytes);
  // Data bytes from the controller, as talker, to the addressed listeners.
  int sendData(TextView bytes, bool eoiOnLast);
  // Data bytes from the addressed talker. Stops at count, at a byte with EOI
  // when stopOnEoi, or at matchCharacter (-1: none). termination as in
  // BusBackend::enter. After an input ended by its count, the talker's next
  // byte is held back until the next receiveData.
  int receiveData(char* buffer, size_t count, bool stopOnEoi, int matchCharacter, size_t& stored,
                  int& termination);

  // Bounds every later wait; 0 waits for ever.
  void setTimeout(double seconds);
  // Every later wait goes through wait.
  void setWait(SimWait wait);
  // The time-out bounds each receiveData whole, which then ends with what
  // came when it passes, as a VXI-11 device_read's io_timeout does; by
  // default it bounds the wait for each byte's handshake, so that a slow
  // bus's long transfer goes on while bytes keep coming.
  void boundWholeReceives();
  // Why the trace file could not be opened for appending; empty when it
  // was, or when no trace was asked for.
  const std::string& traceProblem() const;
  // A line of a USB device in front of the bus, in bus order ("USB words").
  void traceUsb(TextView words);

  // The state of the bus now.
  bool remoteEnabled() const;
  bool activeController() const;
  bool addressedToTalk() const;    // the interface, by its own talk address
  bool addressedToListen() const;  // the interface, by its own listen address

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};
