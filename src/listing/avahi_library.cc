#include "listing/avahi_library.h"

#include <dlfcn.h>

namespace {

// dlsym gives an object pointer; the library's entries are functions. A
// handle's symbols include those of the libraries it depends on.
template <typename Function>
bool bind(void* handle, const char* name, Function& slot) {
  void* symbol = dlsym(handle, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// The first function that the library lacks, or nullptr.
const char* bindAll(AvahiLibrary& library) {
  void* h = library.handle;
  if (!bind(h, "avahi_simple_poll_new", library.avahi_simple_poll_new)) return "avahi_simple_poll_new";
  if (!bind(h, "avahi_simple_poll_get", library.avahi_simple_poll_get)) return "avahi_simple_poll_get";
  if (!bind(h, "avahi_simple_poll_free", library.avahi_simple_poll_free)) return "avahi_simple_poll_free";
  if (!bind(h, "avahi_simple_poll_iterate", library.avahi_simple_poll_iterate)) return "avahi_simple_poll_iterate";
  if (!bind(h, "avahi_simple_poll_set_func", library.avahi_simple_poll_set_func)) return "avahi_simple_poll_set_func";
  if (!bind(h, "avahi_client_new", library.avahi_client_new)) return "avahi_client_new";
  if (!bind(h, "avahi_client_free", library.avahi_client_free)) return "avahi_client_free";
  if (!bind(h, "avahi_strerror", library.avahi_strerror)) return "avahi_strerror";
  if (!bind(h, "avahi_service_browser_new", library.avahi_service_browser_new)) return "avahi_service_browser_new";
  if (!bind(h, "avahi_service_resolver_new", library.avahi_service_resolver_new)) return "avahi_service_resolver_new";
  if (!bind(h, "avahi_service_resolver_free", library.avahi_service_resolver_free)) return "avahi_service_resolver_free";
  if (!bind(h, "avahi_address_snprint", library.avahi_address_snprint)) return "avahi_address_snprint";
  return nullptr;
}

}  // namespace

AvahiLibrary::~AvahiLibrary() {
  if (handle != nullptr) dlclose(handle);
}

std::unique_ptr<AvahiLibrary> loadAvahiLibrary(const std::string& path, std::string& problem) {
  auto library = std::make_unique<AvahiLibrary>();
  library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) {
    problem = path + " is not installed";
    return nullptr;
  }
  if (const char* missing = bindAll(*library)) {
    problem = path + " has no " + missing;
    return nullptr;
  }
  return library;
}
