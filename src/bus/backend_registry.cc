#include "bus/backend_registry.h"

#include <vector>

namespace {

struct Registered {
  TextView scheme;
  BusBackendFactory factory;
};

// Filled by the registrations' constructors, before main; a function-local
// table, so that it exists before the first of them runs.
std::vector<Registered>& registry() {
  static std::vector<Registered> backends;
  return backends;
}

// Every form of the setting, registered or not, for the problem lines.
struct Form {
  TextView scheme;
  TextView written;
  TextView backEnd;
};

constexpr Form FORMS[] = {
    {"gpib", "gpib:N", "the linux-gpib back end"},
    {"vxi11", "vxi11://HOST[:PORT][/NAME]", "the VXI-11 back end"},
    {"sim", "sim[:KEY=VALUE,...]", "the simulated instrument"},
};

Text formList() {
  Text list;
  for (const Form& form : FORMS) {
    if (!list.empty()) list += &form == &FORMS[std::size(FORMS) - 1] ? " or " : ", ";
    list += form.written;
  }
  return list;
}

}  // namespace

BusBackendRegistration::BusBackendRegistration(const char* scheme, BusBackendFactory factory) {
  registry().push_back({scheme, factory});
}

std::unique_ptr<BusBackend> openBusBackend(TextView setting, double timeoutSeconds,
                                           std::string& problem) {
  const TextView scheme = setting.substr(0, setting.find(':'));
  for (const Registered& backend : registry())
    if (backend.scheme == scheme) return backend.factory(setting, timeoutSeconds, problem);
  const Text named = "QVX_INTERFACE=" + Text(setting);
  for (const Form& form : FORMS) {
    if (form.scheme != scheme) continue;
    problem = named + " needs " + Text(form.backEnd) +
              ", which this build of cpy-qvx does not include; build it in, or set "
              "QVX_INTERFACE=sim for the simulated instrument";
    return nullptr;
  }
  problem = named + " is not a bus interface; set QVX_INTERFACE to " + formList();
  return nullptr;
}
