#include "backends/usbtmc/usbtmc_trace.h"

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/wire_trace.h"

namespace {

// What a request's argument is, for its line.
enum class Argument { NONE, VERSION_OUT, CAPABILITIES_OUT, SWITCH_IN, WRITTEN_OUT, MESSAGE };

struct IoctlName {
  unsigned long request;
  const char* name;
  Argument argument;
};

const IoctlName IOCTL_NAMES[] = {
    {USBTMC_IOCTL_API_VERSION, "USBTMC_IOCTL_API_VERSION", Argument::VERSION_OUT},
    {USBTMC488_IOCTL_GET_CAPS, "USBTMC488_IOCTL_GET_CAPS", Argument::CAPABILITIES_OUT},
    {USBTMC488_IOCTL_REN_CONTROL, "USBTMC488_IOCTL_REN_CONTROL", Argument::SWITCH_IN},
    {USBTMC_IOCTL_CLEAR, "USBTMC_IOCTL_CLEAR", Argument::NONE},
    {USBTMC_IOCTL_WRITE, "USBTMC_IOCTL_WRITE", Argument::MESSAGE},
    {USBTMC_IOCTL_READ, "USBTMC_IOCTL_READ", Argument::MESSAGE},
    {USBTMC_IOCTL_WRITE_RESULT, "USBTMC_IOCTL_WRITE_RESULT", Argument::WRITTEN_OUT},
    {USBTMC_IOCTL_CANCEL_IO, "USBTMC_IOCTL_CANCEL_IO", Argument::NONE},
    {USBTMC_IOCTL_CLEANUP_IO, "USBTMC_IOCTL_CLEANUP_IO", Argument::NONE},
    {USBTMC_IOCTL_CTRL_REQUEST, "USBTMC_IOCTL_CTRL_REQUEST", Argument::NONE},
    {USBTMC_IOCTL_CLEAR_OUT_HALT, "USBTMC_IOCTL_CLEAR_OUT_HALT", Argument::NONE},
};

const IoctlName* known(unsigned long request) {
  for (const IoctlName& entry : IOCTL_NAMES)
    if (entry.request == request) return &entry;
  return nullptr;
}

std::string hexByte(unsigned value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", value & 0xFF);
  return hex;
}

}  // namespace

std::string usbtmcErrorWords(int error) {
  std::string words = std::strerror(error);
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return "error " + std::to_string(error) + ": " + words;
}

std::string usbtmcIoctlName(unsigned long request) {
  if (const IoctlName* entry = known(request)) return entry->name;
  char hex[24];
  std::snprintf(hex, sizeof hex, "ioctl 0x%lx", request);
  return hex;
}

namespace {

// What the request took ("on"), before its result.
std::string givenWords(Argument kind, const void* argument) {
  if (kind != Argument::SWITCH_IN) return {};
  return *static_cast<const unsigned char*>(argument) != 0 ? "on" : "off";
}

// What the request gave ("version 3"), after its result.
std::string takenWords(Argument kind, const void* argument) {
  switch (kind) {
    case Argument::VERSION_OUT:
      return "version " + std::to_string(*static_cast<const __u32*>(argument));
    case Argument::CAPABILITIES_OUT:
      return "capabilities " + hexByte(*static_cast<const unsigned char*>(argument));
    case Argument::WRITTEN_OUT:
      return std::to_string(*static_cast<const __u32*>(argument)) + " bytes written";
    default:
      return {};
  }
}

}  // namespace

void traceControl(unsigned long request, const void* argument, int error) {
  const IoctlName* entry = known(request);
  const Argument kind = entry != nullptr && argument != nullptr ? entry->argument : Argument::NONE;
  std::string line = usbtmcIoctlName(request);
  if (const std::string given = givenWords(kind, argument); !given.empty()) line += " " + given;
  if (error != 0) {
    wireTrace("usbtmc", line + ": " + usbtmcErrorWords(error));
    return;
  }
  const std::string taken = takenWords(kind, argument);
  wireTrace("usbtmc", line + ": ok" + (taken.empty() ? "" : ", " + taken));
}

void traceIoctl(unsigned long request, const std::string& what, int error) {
  std::string line = usbtmcIoctlName(request);
  if (!what.empty()) line += " " + what;
  line += error == 0 ? ": ok" : ": " + usbtmcErrorWords(error);
  wireTrace("usbtmc", line);
}
