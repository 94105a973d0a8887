/*
 * Loads avahi's client library at run time and hands it out as a complete table of function
 * pointers or not at all. loadAvahiLibrary opens the library inside a new table, bindAll then
 * fills the pointers from it, and a failure at either step drops the table and leaves a one-line
 * reason in problem.
 */
#include "backends/hislip/avahi_library.h"

#include "runtime/loaded_library.h"

namespace {

// The first function that the library lacks, or nullptr.
const char* bindAll(AvahiLibrary& library) {
  // The search stops at the first missing name and leaves the later pointers nullptr, so the table
  // may be used only after a nullptr result.
  const LoadedLibrary& h = library.loaded;
  if (!h.bind("avahi_simple_poll_new", library.avahi_simple_poll_new))
    return "avahi_simple_poll_new";
  if (!h.bind("avahi_simple_poll_get", library.avahi_simple_poll_get))
    return "avahi_simple_poll_get";
  if (!h.bind("avahi_simple_poll_free", library.avahi_simple_poll_free))
    return "avahi_simple_poll_free";
  if (!h.bind("avahi_simple_poll_iterate", library.avahi_simple_poll_iterate))
    return "avahi_simple_poll_iterate";
  if (!h.bind("avahi_simple_poll_set_func", library.avahi_simple_poll_set_func))
    return "avahi_simple_poll_set_func";
  if (!h.bind("avahi_client_new", library.avahi_client_new)) return "avahi_client_new";
  if (!h.bind("avahi_client_free", library.avahi_client_free)) return "avahi_client_free";
  if (!h.bind("avahi_strerror", library.avahi_strerror)) return "avahi_strerror";
  if (!h.bind("avahi_service_browser_new", library.avahi_service_browser_new))
    return "avahi_service_browser_new";
  if (!h.bind("avahi_service_resolver_new", library.avahi_service_resolver_new))
    return "avahi_service_resolver_new";
  if (!h.bind("avahi_service_resolver_free", library.avahi_service_resolver_free))
    return "avahi_service_resolver_free";
  if (!h.bind("avahi_address_snprint", library.avahi_address_snprint))
    return "avahi_address_snprint";
  return nullptr;
}

}  // namespace

std::unique_ptr<AvahiLibrary> loadAvahiLibrary(const std::string& path, std::string& problem) {
  auto library = std::make_unique<AvahiLibrary>();
  std::string reason;
  if (!library->loaded.open(path, reason)) {
    problem = path + " is not installed";
    return nullptr;
  }
  // The library must be open before its names are looked up; on a missing one the return frees the
  // table with everything bound so far.
  if (const char* missing = bindAll(*library)) {
    problem = path + " has no " + missing;
    return nullptr;
  }
  return library;
}
