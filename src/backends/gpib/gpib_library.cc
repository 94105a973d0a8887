#include "backends/gpib/gpib_library.h"

#include <dlfcn.h>

namespace {

// dlsym gives an object pointer; the library's entries are functions.
template <typename Function>
bool bind(void* handle, const char* name, Function& slot) {
  void* symbol = dlsym(handle, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// The first function that the library lacks, or nullptr.
const char* bindAll(GpibLibrary& library) {
  void* h = library.handle;
  if (!bind(h, "ibask", library.ibask)) return "ibask";
  if (!bind(h, "ibcmd", library.ibcmd)) return "ibcmd";
  if (!bind(h, "ibeos", library.ibeos)) return "ibeos";
  if (!bind(h, "ibeot", library.ibeot)) return "ibeot";
  if (!bind(h, "ibrd", library.ibrd)) return "ibrd";
  if (!bind(h, "ibsic", library.ibsic)) return "ibsic";
  if (!bind(h, "ibsre", library.ibsre)) return "ibsre";
  if (!bind(h, "ibtmo", library.ibtmo)) return "ibtmo";
  if (!bind(h, "ibwrt", library.ibwrt)) return "ibwrt";
  if (!bind(h, "ThreadIbsta", library.ThreadIbsta)) return "ThreadIbsta";
  if (!bind(h, "ThreadIberr", library.ThreadIberr)) return "ThreadIberr";
  if (!bind(h, "ThreadIbcntl", library.ThreadIbcntl)) return "ThreadIbcntl";
  return nullptr;
}

}  // namespace

GpibLibrary::~GpibLibrary() {
  if (handle != nullptr) dlclose(handle);
}

std::unique_ptr<GpibLibrary> loadGpibLibrary(const std::string& path, std::string& problem) {
  auto library = std::make_unique<GpibLibrary>();
  library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library->handle == nullptr) {
    const char* reason = dlerror();
    problem = path + " cannot be loaded (" + (reason != nullptr ? reason : "unknown reason") + ")";
    return nullptr;
  }
  if (const char* missing = bindAll(*library)) {
    problem = path + " has no " + missing + " (linux-gpib too old)";
    return nullptr;
  }
  bind(library->handle, "ibln", library->ibln);
  return library;
}
