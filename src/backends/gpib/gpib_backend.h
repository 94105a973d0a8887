// The gpib:N back end: linux-gpib board N, driven as system controller
// through the library's board functions. Addressing goes out as command
// bytes from the board's own address (primary, and secondary when it has
// one), as the board reports it. Every wait runs in short steps (gpib_wait.h):
// it ends no later than a step after its time-out, and a signal ends it
// between two steps. Every call goes to the wire trace; an instrument that
// does not listen is named with its address in the outcome's words.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

// The library's file name, found the way the dynamic loader finds libraries.
// QVX_INTERFACE=gpib:N loads the file that QVX_GPIB_LIBRARY names instead,
// when it is set: a test's way to put a stand-in in its place.
constexpr const char* GPIB_LIBRARY_NAME = "libgpib.so.0";

// The library that QVX_GPIB_LIBRARY names, when it is set (a test's
// stand-in), else GPIB_LIBRARY_NAME.
std::string gpibLibraryPath();

// The factory for QVX_INTERFACE=gpib:N: openGpibBackend with the library
// of gpibLibraryPath().
OpenedBackend openGpibSetting(TextView setting, double timeoutSeconds);

// The back end for setting "gpib:N" (board N, 0 to 15), with the library
// at libraryPath and every wait bounded by timeoutSeconds (0: none). The
// board's end-of-string mode is switched off before anything is sent.
// Refused when the board index is bad, the library cannot be loaded or the
// board does not answer; the outcome's words then say what is missing and
// how to mend it, in one line, with the library's error number in words
// (the back-end table names the setting before it).
OpenedBackend openGpibBackend(TextView setting, double timeoutSeconds,
                              const std::string& libraryPath = GPIB_LIBRARY_NAME);
