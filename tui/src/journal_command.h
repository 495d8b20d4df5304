// `vellomar-tui journal`: reads the order log at `log` (never writing it,
// never connecting) and prints the journal on standard output, as a table
// when standard output is a terminal and as csv otherwise, unless the
// command names a format. Returns the exit code: 0 when printed, 2 when the
// log cannot be read ("Journal error: {}" on standard error), 1 when
// standard output cannot be written.
#pragma once

#include <filesystem>

#include "cli.h"

namespace vellomar {

int run_journal(const JournalCommand& command, const std::filesystem::path& log);

}  // namespace vellomar
