// The terminal application's debug log: one process-wide slot holding an
// optional open file, guarded by a mutex. Lines go straight to the file (no
// timestamp, prefix or buffering) and only while a file is open; with no file
// open they are dropped.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.h"

namespace vellomar {

// "~/" at the start becomes $HOME (or ".") followed by "/"; anything else,
// "~\" included, stands as written.
std::filesystem::path expand_debug_log_path(std::string_view path);

// Opens the file for appending (creating it and its missing folders) and makes
// it the log, closing the previous one. On failure the slot is unchanged.
Result<void> open_debug_log(std::string_view path);

// Writes `line` and a newline when a log is open.
void debug_line(std::string_view line);

}  // namespace vellomar
