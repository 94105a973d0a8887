// The program's device 01 moved to the address that a setting gives it
// (a VISA name's GPIB0::5::INSTR): a back end in front of another that
// sends every operation addressed to primary address 1 to that address
// instead, and every other operation as it is. The inner back end's
// outcomes are passed on as they are.
#pragma once

#include <memory>

#include "backends/backend.h"

std::unique_ptr<BusBackend> atInstrumentAddress(std::unique_ptr<BusBackend> backend,
                                                DeviceAddress instrument);

// Where the back end reaches device: the instrument's own address when
// backend moves device 01 there, else device itself. For the operator's
// words.
DeviceAddress instrumentAddressOf(const BusBackend& backend, DeviceAddress device);
