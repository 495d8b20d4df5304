// JSON text as the push-message decoders take it: the text lies inside a
// buffer that stays readable for kJsonPadding bytes past its end, which the
// JSON reader needs to read ahead safely. What those bytes hold does not
// matter. PaddedCopy makes such a buffer for any text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellomar::dxtrade {

inline constexpr std::size_t kJsonPadding = 64;

struct PaddedJson {
  std::string_view text;
  // Readable bytes from text.data() on; at least text.size() + kJsonPadding.
  std::size_t capacity = 0;

  // The part [offset, offset + length) of this text, still padded.
  PaddedJson part(std::size_t offset, std::size_t length) const {
    return {text.substr(offset, length), capacity - offset};
  }
};

// A reusable padded buffer holding one text at a time.
class PaddedCopy {
 public:
  PaddedJson hold(std::string_view text) {
    storage_.resize(text.size() + kJsonPadding);
    text.copy(storage_.data(), text.size());
    return {std::string_view(storage_.data(), text.size()), storage_.size()};
  }

 private:
  std::string storage_;
};

}  // namespace vellomar::dxtrade
