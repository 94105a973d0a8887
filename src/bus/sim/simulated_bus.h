// A model of an IEEE 488 bus with this program's interface as system
// controller and a simulated QVX instrument at primary address 1. The sim
// back end, the network server and test fixtures drive it through these
// controller primitives. Every wait is bounded by the time-out given.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "text.h"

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

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};
