// Replaces a file's contents all at once: the text goes to a temporary file in
// the same folder, is flushed to disk and then renamed over the target, so the
// target holds either its old or its new bytes, never a partial write. On
// failure the temporary file is removed and the target is left untouched.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vellomar {

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace vellomar
