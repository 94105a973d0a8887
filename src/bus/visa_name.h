// VISA resource names in QVX_INTERFACE, as lab users copy them from their
// other tools, case-insensitive as VISA takes them:
//   GPIB[N]::PAD[::SAD]::INSTR                 gpib:N, the instrument at PAD[,SAD]
//   TCPIP[N]::HOST[::instK]::INSTR             vxi11://HOST/instK (inst0 unless given)
//   TCPIP[N]::HOST::gpibK,PAD::INSTR           vxi11://HOST/gpibK, the instrument at PAD
//   TCPIP[N]::HOST::hislipK[,PORT]::INSTR      hislip://HOST[:PORT]/hislipK
//   USB[N]::VID::PID::SERIAL[::IFACE]::INSTR   usbtmc:VID::PID::SERIAL[::IFACE]
// Another device name after a TCPIP host is a VXI-11 link name, as VISA
// takes it. A USB name becomes a usbtmc setting with VID and PID as 0x and
// four hexadecimal digits, the serial number as written and the interface
// number in decimal, for that back end to find among the usbtmc devices.
// TCPIP[N]::HOST::PORT::SOCKET is refused: a plain socket cannot mark the
// end of a message, so the end of the image could not be known.
#pragma once

#include <optional>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

struct VisaTarget {
  Text setting;  // the back end's own form of the setting
  // The address that the name gives the program's device 01, when it gives one.
  std::optional<DeviceAddress> instrument;
};

// A setting written as a VISA name: fields joined by "::", no "://".
bool isVisaName(TextView setting);
// The back end and address that the name stands for, or nullopt and a
// one-line problem that quotes the wrong part and shows the right form (the
// back-end table names the setting before it).
std::optional<VisaTarget> parseVisaName(TextView name, std::string& problem);
