// A script for FakeVxi11Server that plays a LAN/GPIB gateway with a QVX
// instrument behind it, far enough for whole runs of the program: the
// interface link takes device_docmd (system controller, REN, IFC, DCL), the
// device link answers the format query with "BMP" and END, and after
// "hardcopy start" sends a numbered image of imageSize bytes in the reads'
// request sizes, END with its last byte. From stopAfter bytes of the image
// on, a read gets readEnding instead. It plays a LAN instrument as well: the
// link's name is not looked at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/vxi11/fake_vxi11_server.h"

namespace vxi11test {

struct FakeGateway {
  size_t imageSize = 3000;
  size_t stopAfter = SIZE_MAX;
  FakeReply readEnding = {FakeReply::NONE, ""};
  uint32_t docmdError = 0;  // the error of every device_docmd (8: not supported)
  uint32_t clearError = 0;  // the error of every device_clear
  // A device_read that asks for more gets error 5 (parameter error).
  size_t largestRequest = SIZE_MAX;
  uint32_t writeError = 0;  // the error of every device_write
};

FakeVxi11Server::Script fakeGatewayScript(const FakeGateway& gateway);

// A device_read result: error, reason, data.
Text fakeReadResult(uint32_t error, uint32_t reason, TextView data);

}  // namespace vxi11test
