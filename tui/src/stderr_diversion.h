// Diagnostic lines kept off the screen. While the program draws on the
// terminal that standard error also shows, every line written there (the
// program's own and any library's) would scroll the screen under the drawing.
// divert_stderr points file descriptor 2 at the diagnostics log instead
// (appending; its folder is made when missing), or at /dev/null when the log
// cannot be opened; restore_stderr puts the descriptor back and names the log
// there. One diversion at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellomar {

// $XDG_STATE_HOME/vellomar/vellomar-tui.log, else
// $HOME/.local/state/vellomar/vellomar-tui.log, with "." for HOME; an empty
// variable counts as unset (nullptr). scripts/run follows the same rule.
std::filesystem::path diagnostics_log_path(const char* state_home, const char* home);
// The same from the environment.
std::filesystem::path diagnostics_log_path();

// True when both descriptors are terminals and the same device.
bool same_terminal(int a, int b);

// Sends standard error to `log`, after writing `heading` there, and returns
// the status-line note saying where the lines go: "Diagnostics go to {path}",
// or why they are dropped or, when standard error cannot be moved at all,
// still shown.
std::string divert_stderr(const std::filesystem::path& log, std::string_view heading);

// Puts standard error back as it was before divert_stderr and writes one line
// there naming the log (or why the lines were dropped), unless
// finish_diversion already has. Does nothing when nothing is diverted.
// Allocation-free, for the fatal-error handler too.
void restore_stderr() noexcept;

// After the screen is left: writes that line where standard error was, but
// keeps standard error on the log, so that the backend threads still ending
// while the process exits never write over the console. restore_stderr
// still puts it back.
void finish_diversion() noexcept;

}  // namespace vellomar
