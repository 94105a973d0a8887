// A shared library loaded at run time (dlopen), so that a program builds and
// runs where the library is not installed.
#pragma once

#include <string>

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Loads path (a bare name searches the usual places, LD_LIBRARY_PATH
  // included); false with the loader's reason in words when it cannot.
  bool open(const std::string& path, std::string& reason);

  // Binds slot to the function name of the library (its own symbols and
  // those of the libraries it depends on); false when it has none. dlsym
  // gives an object pointer, the library's entries are functions.
  template <typename Function>
  bool bind(const char* name, Function& slot) const {
    void* symbol = find(name);
    slot = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
  }

 private:
  void* find(const char* name) const;
  void* handle_ = nullptr;
};
