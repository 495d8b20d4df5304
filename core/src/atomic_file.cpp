#include "atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>
#include <unistd.h>

namespace vellomar {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A random name avoids clashing with a save running in another process.
fs::path temporary_path_for(const fs::path& target) {
  std::random_device random;
  const auto tag = (static_cast<std::uint64_t>(random()) << 32) | random();
  return target.parent_path() / fmt::format(".{}.{:016x}.tmp", target.filename().string(), tag);
}

// Takes ownership of `opened` and always closes it.
std::error_code write_sync_close(std::FILE* opened, std::string_view contents) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, &std::fclose);
  if (std::fwrite(contents.data(), 1, contents.size(), file.get()) != contents.size() ||
      std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
    return last_error();
  }
  if (std::fclose(file.release()) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code write_file_atomically(const fs::path& target, std::string_view contents) {
  const fs::path temporary = temporary_path_for(target);
  // "x": never take over a file that already exists under the temporary name.
  std::FILE* file = std::fopen(temporary.c_str(), "wbx");
  if (!file) return last_error();
  std::error_code error = write_sync_close(file, contents);
  if (!error) fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return error;
}

}  // namespace vellomar
