// The stand-in usbtmc driver for a whole program: what LD_PRELOAD must
// name, and the node it answers for. A program built with AddressSanitizer
// needs its runtime first among the preloaded libraries; the stand-in then
// comes between it and the C library.
#pragma once

#include <link.h>

#include <string>

inline const std::string USBTMC_STANDIN_NODE = "/dev/usbtmc-standin";

inline std::string usbtmcStandinPreload() {
  std::string runtime;
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libasan.so") != std::string::npos) *static_cast<std::string*>(found) = name;
        return 0;
      },
      &runtime);
#endif
  return runtime.empty() ? QVX_USBTMC_STANDIN_LIBRARY : runtime + ":" + QVX_USBTMC_STANDIN_LIBRARY;
}
