// The IEEE 488 command bytes (sent with ATN asserted) that the adapter and
// the simulated bus use, and the addressing that comes before output and
// input. The interface's own bus address is 30.
#pragma once

#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

constexpr int INTERFACE_BUS_ADDRESS = 30;  // the interface's own, after a reset

namespace ieee488 {

constexpr unsigned char SDC = 0x04;  // selected device clear, to the listeners
constexpr unsigned char DCL = 0x14;  // device clear, to every device
constexpr unsigned char SPE = 0x18;  // serial poll enable
constexpr unsigned char SPD = 0x19;  // serial poll disable
constexpr unsigned char LISTEN_BASE = 0x20;  // + primary address
constexpr unsigned char OWN_LISTEN = 0x3E;
constexpr unsigned char UNL = 0x3F;  // unlisten
constexpr unsigned char TALK_BASE = 0x40;  // + primary address
constexpr unsigned char OWN_TALK = 0x5E;
constexpr unsigned char UNT = 0x5F;  // untalk
constexpr unsigned char SECONDARY_BASE = 0x60;  // + secondary address
constexpr unsigned char COMMAND_MASK = 0x7F;  // the eighth bit is parity, if anything

}  // namespace ieee488

// UNL, the interface's own talk address (5E), the device's listen address
// (20 + primary) and its secondary address (60 + secondary) when it has one.
Text listenAddressing(DeviceAddress device);
// UNL, the interface's own listen address (3E), the device's talk address
// (40 + primary) and its secondary address when it has one.
Text talkAddressing(DeviceAddress device);
// The same for an interface whose own bus address is `own` (primary 0 to
// 30), as a board that keeps its configured address has; its own secondary
// address, when it has one, follows its own talk or listen address.
Text listenAddressing(DeviceAddress device, DeviceAddress own);
Text talkAddressing(DeviceAddress device, DeviceAddress own);

// Command bytes as the messages they are, for a trace: "UNL TAD 30 LAD 1",
// "SAD 96" (a secondary address byte by its value), "DCL"; a byte that is
// no message as "0xHH".
std::string commandMessages(TextView bytes);
