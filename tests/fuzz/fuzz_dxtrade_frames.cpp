// One DXtrade push-channel text frame: cut into envelopes, each decoded by
// its type and turned into broker events, as the reader thread does.
#include <cstdint>
#include <string_view>
#include <utility>

#include "dxtrade/envelope.h"
#include "dxtrade/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = vellomar::dxtrade::split_frame(text);
  for (auto& message : frame.messages) (void)vellomar::dxtrade::message_events(std::move(message));
  return 0;
}
