#include "backends/gpib/gpib_library.h"

#include "runtime/loaded_library.h"

namespace {

// The first function that the library lacks, or nullptr.
const char* bindAll(GpibLibrary& library) {
  const LoadedLibrary& h = library.loaded;
  if (!h.bind("ibask", library.ibask)) return "ibask";
  if (!h.bind("ibcmd", library.ibcmd)) return "ibcmd";
  if (!h.bind("ibeos", library.ibeos)) return "ibeos";
  if (!h.bind("ibeot", library.ibeot)) return "ibeot";
  if (!h.bind("ibrd", library.ibrd)) return "ibrd";
  if (!h.bind("ibsic", library.ibsic)) return "ibsic";
  if (!h.bind("ibsre", library.ibsre)) return "ibsre";
  if (!h.bind("ibtmo", library.ibtmo)) return "ibtmo";
  if (!h.bind("ibwrt", library.ibwrt)) return "ibwrt";
  if (!h.bind("ThreadIbsta", library.ThreadIbsta)) return "ThreadIbsta";
  if (!h.bind("ThreadIberr", library.ThreadIberr)) return "ThreadIberr";
  if (!h.bind("ThreadIbcntl", library.ThreadIbcntl)) return "ThreadIbcntl";
  return nullptr;
}

}  // namespace

std::unique_ptr<GpibLibrary> loadGpibLibrary(const std::string& path, std::string& problem) {
  auto library = std::make_unique<GpibLibrary>();
  std::string reason;
  if (!library->loaded.open(path, reason)) {
    problem = path + " cannot be loaded (" + reason + ")";
    return nullptr;
  }
  if (const char* missing = bindAll(*library)) {
    problem = path + " has no " + missing + " (linux-gpib too old)";
    return nullptr;
  }
  library->loaded.bind("ibln", library->ibln);
  return library;
}
