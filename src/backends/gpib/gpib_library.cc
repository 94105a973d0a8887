#include "backends/gpib/gpib_library.h"

#include <dlfcn.h>

#include "runtime/loaded_library.h"

namespace {

// The first function that the library lacks, or nullptr.
const char* bindAll(GpibLibrary& library) {
  void* h = library.handle;
  if (!bindFunction(h, "ibask", library.ibask)) return "ibask";
  if (!bindFunction(h, "ibcmd", library.ibcmd)) return "ibcmd";
  if (!bindFunction(h, "ibeos", library.ibeos)) return "ibeos";
  if (!bindFunction(h, "ibeot", library.ibeot)) return "ibeot";
  if (!bindFunction(h, "ibrd", library.ibrd)) return "ibrd";
  if (!bindFunction(h, "ibsic", library.ibsic)) return "ibsic";
  if (!bindFunction(h, "ibsre", library.ibsre)) return "ibsre";
  if (!bindFunction(h, "ibtmo", library.ibtmo)) return "ibtmo";
  if (!bindFunction(h, "ibwrt", library.ibwrt)) return "ibwrt";
  if (!bindFunction(h, "ThreadIbsta", library.ThreadIbsta)) return "ThreadIbsta";
  if (!bindFunction(h, "ThreadIberr", library.ThreadIberr)) return "ThreadIberr";
  if (!bindFunction(h, "ThreadIbcntl", library.ThreadIbcntl)) return "ThreadIbcntl";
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
  bindFunction(library->handle, "ibln", library->ibln);
  return library;
}
