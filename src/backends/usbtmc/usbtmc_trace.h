// The usbtmc layer's lines in the wire trace: one for each ioctl, with what
// it carried and its result, and the driver's error numbers in words.
//   usbtmc USBTMC_IOCTL_WRITE DEV_DEP_MSG_OUT bTag 1 size 3 attributes 0x01 (EOM) "*CLS" ...: ok
//   usbtmc USBTMC488_IOCTL_GET_CAPS: ok, capabilities 0x06
//   usbtmc USBTMC_IOCTL_READ 4096 bytes: ok, got DEV_DEP_MSG_IN bTag 2 size 4 attributes 0x01 (EOM) "BMP\n" (4 bytes)
#pragma once

#include <string>

// "error 19: no such device".
std::string usbtmcErrorWords(int error);
// The ioctl's name as <linux/usb/tmc.h> has it.
std::string usbtmcIoctlName(unsigned long request);
// Writes the line of a control ioctl: what it took and what it gave, when
// the request has such a value ("USBTMC488_IOCTL_REN_CONTROL on: ok",
// "USBTMC_IOCTL_API_VERSION: ok, version 3"); call it only when
// wireTracing().
void traceControl(unsigned long request, const void* argument, int error);
// Writes "NAME[ what]: ok" or "NAME[ what]: error N: words"; call it only
// when wireTracing().
void traceIoctl(unsigned long request, const std::string& what, int error);
