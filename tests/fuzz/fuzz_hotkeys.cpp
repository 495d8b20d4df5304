// A hotkey's key text from the configuration file. A text that names a key
// must match that very key press, or the binding could never fire.
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_check.h"
#include "hotkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto key = vellomar::parse_hotkey(text);
  if (!key) return 0;
  (void)describe(*key);
  const std::vector<vellomar::HotkeyBinding> bindings{{.key = text, .action = "limit_buy"}};
  vellomar::fuzz::check(vellomar::match_hotkey(bindings, *key) == &bindings.front(),
                        "a key text matches the key it names");
  return 0;
}
