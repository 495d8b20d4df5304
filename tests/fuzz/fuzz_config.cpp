// A configuration file's text through the TOML reader (built in from its
// headers here, so the sanitizers watch it too). Whatever it reads must be
// written back as a text that reads again and writes identically: saving
// must never produce a file the program cannot load.
#include <cstdint>
#include <string_view>

#include "config_toml.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = vellomar::parse_config_text(text);
  if (!config) return 0;
  const auto written = vellomar::config_to_toml(*config);
  if (!written) return 0;
  const auto reread = vellomar::parse_config_text(*written);
  vellomar::fuzz::check(reread.has_value(), "a written configuration reads again");
  const auto rewritten = vellomar::config_to_toml(*reread);
  vellomar::fuzz::check(rewritten && *rewritten == *written, "a written configuration is written the same again");
  return 0;
}
