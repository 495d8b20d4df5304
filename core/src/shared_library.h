// Libraries that only some sessions need (the keyring, the HTTP client) are
// opened by name when first used rather than linked, so starting the program
// does not wait for the dynamic loader to map them and all they depend on.
// An opened library stays loaded for the life of the process.
#pragma once

#include <expected>
#include <string>

namespace vellomar {

// The library with this soname ("libcurl.so.4"), found as the dynamic loader
// finds any library; the error names it and says why it could not be opened.
std::expected<void*, std::string> open_shared_library(const char* soname);

// Fills function pointers from one opened library (or the libraries it
// depends on). The first missing name is kept as the error; later binds
// then do nothing.
class SymbolBinder {
 public:
  SymbolBinder(void* library, const char* soname) : library_(library), soname_(soname) {}

  template <typename Function>
  void bind(Function*& slot, const char* name) {
    if (!error_.empty()) return;
    if (void* address = find(name)) slot = reinterpret_cast<Function*>(address);
  }

  // Empty when every bind found its name.
  const std::string& error() const { return error_; }

 private:
  void* find(const char* name);

  void* library_;
  const char* soname_;
  std::string error_;
};

}  // namespace vellomar
