// The functions of a shared library loaded at run time (dlopen), so that a
// program builds and runs where the library is not installed.
#pragma once

#include <dlfcn.h>

// Binds slot to the function name of the library behind handle (its own
// symbols and those of the libraries it depends on); false when it has
// none. dlsym gives an object pointer, the library's entries are functions.
template <typename Function>
bool bindFunction(void* handle, const char* name, Function& slot) {
  void* symbol = dlsym(handle, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}
