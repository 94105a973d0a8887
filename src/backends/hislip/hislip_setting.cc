#include "backends/hislip/hislip_setting.h"

#include "backends/host_port.h"

namespace {

constexpr size_t MAX_NAME_LENGTH = 256;

std::optional<HislipSetting> refuse(TextView what, std::string& problem) {
  problem = std::string(what) +
            "; write hislip://HOST[:PORT][/NAME], for example hislip://192.168.0.20 or "
            "hislip://scope.lab:4880/hislip0";
  return std::nullopt;
}

bool usableName(TextView name) {
  return !name.empty() && name.size() <= MAX_NAME_LENGTH && isPlainName(name) &&
         name.find('/') == TextView::npos;
}

}  // namespace

std::optional<HislipSetting> parseHislipSetting(TextView setting, std::string& problem) {
  if (!setting.starts_with(HISLIP_SCHEME)) return refuse("not a hislip:// setting", problem);
  const TextView rest = setting.substr(HISLIP_SCHEME.size());
  const size_t slash = rest.find('/');
  TextView host, port;
  if (!splitHostPort(rest.substr(0, slash), host, port) || host.empty() || !isPlainName(host))
    return refuse("no usable host", problem);
  HislipSetting parsed;
  parsed.host = std::string(host);
  if (!port.empty()) {
    const std::optional<uint16_t> number = parsePort(port);
    if (!number) return refuse("the port must be a number from 1 to 65535", problem);
    parsed.port = *number;
  }
  if (slash != TextView::npos) {
    const TextView name = rest.substr(slash + 1);
    if (!usableName(name)) return refuse("no usable sub-address after the host", problem);
    parsed.name = std::string(name);
  }
  return parsed;
}
