/*
 * Reads the journal, builds its whole text in memory and only then writes it, so a log that cannot
 * be read leaves standard output empty.
 */
#include "journal_command.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace vellomar {

namespace {

constexpr int kUnreadableLog = 2;
constexpr int kOutputFailed = 1;

}  // namespace

int run_journal(const JournalCommand& command, const std::filesystem::path& log) {
  auto days = read_journal(log, command.filter);
  if (!days) {
    fmt::print(stderr, "Journal error: {}\n", days.error().text());
    return kUnreadableLog;
  }
  const JournalFormat format =
      command.format.value_or(isatty(STDOUT_FILENO) ? JournalFormat::Table : JournalFormat::Csv);
  const std::string text = format_journal(*days, format);
  // The flush is part of the check: fwrite can succeed into stdio's buffer while the device is
  // full.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) {
    fmt::print(stderr, "Journal error: cannot write standard output\n");
    return kOutputFailed;
  }
  return 0;
}

}  // namespace vellomar
