// The IEEE 488 command bytes (sent with ATN asserted) that the adapter's
// operations send, and the addressing that comes before output and input.
#pragma once

#include "bus/backend.h"
#include "text.h"

constexpr char SDC_BYTE = 0x04;  // selected device clear
constexpr char DCL_BYTE = 0x14;  // device clear, to every device

// UNL, the interface's own talk address (5E), the device's listen address
// (20 + primary) and its secondary address (60 + secondary) when it has one.
Text listenAddressing(DeviceAddress device);
// UNL, the interface's own listen address (3E), the device's talk address
// (40 + primary) and its secondary address when it has one.
Text talkAddressing(DeviceAddress device);
