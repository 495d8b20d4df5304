// Terminal input bytes through the key decoder. The first byte picks a chunk
// size (1 to 16) for the rest; the keys decoded from those chunks must be the
// keys decoded from the same bytes fed at once, since the terminal hands
// over its input in arbitrary pieces.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "term/input.h"

namespace {

using vellomar::term::Decoder;
using vellomar::term::KeyEvent;

void drain(Decoder& decoder, bool more_may_follow, std::vector<KeyEvent>& keys) {
  while (auto key = decoder.next(more_may_follow)) {
    (void)describe(*key);
    keys.push_back(*key);
  }
}

std::vector<KeyEvent> decode(std::string_view bytes, std::size_t chunk) {
  Decoder decoder;
  std::vector<KeyEvent> keys;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    decoder.feed(bytes.substr(at, chunk));
    drain(decoder, true, keys);
  }
  drain(decoder, false, keys);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vellomar::fuzz::check(decode(bytes, chunk) == decode(bytes, bytes.size() + 1),
                        "chunking does not change the keys");
  return 0;
}
