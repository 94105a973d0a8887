#include "backends/vxi11/vxi11_setting.h"

#include <algorithm>

#include "backends/host_port.h"
#include "runtime/decimal_number.h"
#include "runtime/letter_case.h"

namespace {

constexpr size_t MAX_NAME_LENGTH = 256;  // the longest link name we send

std::string problemWith(TextView what) {
  return std::string(what) +
         "; write vxi11://HOST[:PORT][/NAME], for example vxi11://192.168.0.20/gpib0 or "
         "vxi11://scope.lab/inst0";
}

}  // namespace

bool Vxi11Setting::gateway() const {
  return name.size() > 4 && startsIgnoringCase(name, "gpib") &&
         parseWholeNumber(TextView(name).substr(4)).has_value();
}

bool Vxi11Setting::busBehind() const {
  const TextView head = TextView(name).substr(0, name.find(','));
  return head.size() > 4 && startsIgnoringCase(head, "gpib") &&
         parseWholeNumber(head.substr(4)).has_value();
}

std::string Vxi11Setting::deviceLinkName(DeviceAddress device) const {
  std::string link = name + "," + std::to_string(device.primary);
  if (device.secondary >= 0) link += "," + std::to_string(device.secondary);
  return link;
}

std::optional<Vxi11Setting> parseVxi11Setting(TextView setting, std::string& problem) {
  if (!startsIgnoringCase(setting, VXI11_SCHEME)) {
    problem = problemWith("not a vxi11:// setting");
    return std::nullopt;
  }
  TextView rest = setting.substr(VXI11_SCHEME.size());
  const size_t slash = rest.find('/');
  TextView authority = rest.substr(0, slash);
  TextView host, port;
  if (!splitHostPort(authority, host, port) || host.empty() || !isPlainName(host)) {
    problem = problemWith("no usable host");
    return std::nullopt;
  }
  Vxi11Setting result;
  result.host = std::string(host);
  if (!port.empty()) {
    result.port = parsePort(port);
    if (!result.port) {
      problem = problemWith("the port must be a number from 1 to 65535");
      return std::nullopt;
    }
  }
  if (slash != TextView::npos) {
    TextView name = rest.substr(slash + 1);
    if (name.empty() || name.size() > MAX_NAME_LENGTH || !isPlainName(name) ||
        name.find('/') != TextView::npos) {
      problem = problemWith("no usable link name after the host");
      return std::nullopt;
    }
    result.name = std::string(name);
  }
  return result;
}
