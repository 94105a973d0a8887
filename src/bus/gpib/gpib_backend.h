// The gpib:N back end: linux-gpib board N, driven as system controller
// through the library's board functions. Addressing goes out as command
// bytes from the board's own primary address, as the board reports it.
#pragma once

#include <memory>
#include <string>

#include "bus/backend.h"
#include "text.h"

// The library's file name, found the way the dynamic loader finds libraries.
constexpr const char* GPIB_LIBRARY_NAME = "libgpib.so.0";

// The back end for board `board` (the text after "gpib:", "0" to "15"),
// with the library at libraryPath and every wait bounded by timeoutSeconds
// (0: none). nullptr when the board index is bad, the library cannot be
// loaded or the board does not answer; problem then says what is missing
// and how to mend it, in one line.
std::unique_ptr<BusBackend> openGpibBackend(TextView board, double timeoutSeconds,
                                            std::string& problem,
                                            const std::string& libraryPath = GPIB_LIBRARY_NAME);
