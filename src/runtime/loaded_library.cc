#include "runtime/loaded_library.h"

#include <dlfcn.h>

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedLibrary::open(const std::string& path, std::string& reason) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return true;
  const char* why = dlerror();
  reason = why != nullptr ? why : "unknown reason";
  return false;
}

void* LoadedLibrary::find(const char* name) const { return dlsym(handle_, name); }
