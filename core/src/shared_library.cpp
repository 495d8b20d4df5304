#include "shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vellomar {

std::expected<void*, std::string> open_shared_library(const char* soname) {
  // RTLD_LOCAL: the library's names stay out of the global scope, so they
  // can never stand in for another library's.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", soname, reason != nullptr ? reason : "unknown error"));
  }
  return library;
}

void* SymbolBinder::find(const char* name) {
  dlerror();
  void* address = dlsym(library_, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    error_ = fmt::format("{} lacks {}: {}", soname_, name, reason != nullptr ? reason : "a null address");
  }
  return address;
}

}  // namespace vellomar
