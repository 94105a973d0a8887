// VXI-11 instruments found by a portmapper sweep: each host that answered
// with the core channel's port is asked through the LAN instrument's link,
// inst0: create_link, "*IDN?" by device_write with END, device_read to END,
// destroy_link. Listed as vxi11://HOST/inst0; a host that refuses inst0 (a
// LAN/GPIB gateway, whose instruments sit behind gpib0) as
// vxi11://HOST/gpib0 without an identity. A host that takes no connection
// is not listed: its portmapper knew a server that is not reachable there.
#pragma once

#include <memory>
#include <vector>

#include "backends/found_instrument.h"
#include "backends/vxi11/portmapper_sweep.h"
#include "runtime/deadline.h"

// The VXI-11 core channel, as the portmapper knows it.
constexpr RpcProgram VXI11_CORE_PROGRAM = {0x0607AF, 1};
// How long the network has to answer the sweep.
constexpr double SWEEP_SECONDS = 0.5;

std::vector<FoundInstrument> identifyVxi11Hosts(const std::vector<HostPort>& hosts,
                                                Deadline listingEnd);

// The search of cpy-qvx --list: the sweep sent now, its answers taken until
// SWEEP_SECONDS after, each host then identified.
std::unique_ptr<InstrumentSearch> startVxi11Search();
