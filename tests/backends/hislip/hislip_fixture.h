// Helpers of the HiSLIP tests: a test server with the instrument's options,
// and the back end opened on it.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "hislip_test_server.h"

namespace hisliptest {

// The server for options ("image=N,stall=N,...", as sim takes them).
inline std::unique_ptr<HislipTestServer> startServer(const std::string& options,
                                                     ServerSetup setup = {}) {
  std::string problem;
  setup.instrument = parseSimOptions(options, problem).value();
  return std::make_unique<HislipTestServer>(setup);
}

std::unique_ptr<BusBackend> openOn(const HislipTestServer& server, double timeout,
                                   std::string& problem);

}  // namespace hisliptest
