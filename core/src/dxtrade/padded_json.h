// JSON text as the push-message decoders take it: the text lies inside a
// buffer that stays readable for kJsonPadding bytes past its end, which the
// JSON reader needs to read ahead safely. What those bytes hold does not
// matter. PaddedCopy makes such a buffer for any text, or for several texts
// joined as the elements of one JSON array.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

  // "[", the texts separated by ",", "]". `parts` is set to where each text
  // lies in it, in order.
  PaddedJson hold_list(std::span<const std::string_view> texts, std::vector<PaddedJson>& parts) {
    storage_.assign(1, '[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) storage_ += ',';
      storage_ += texts[i];
    }
    storage_ += ']';
    const std::size_t size = storage_.size();
    storage_.resize(size + kJsonPadding);
    const PaddedJson list{std::string_view(storage_.data(), size), storage_.size()};
    parts.clear();
    std::size_t offset = 1;
    for (const std::string_view text : texts) {
      parts.push_back(list.part(offset, text.size()));
      offset += text.size() + 1;  // the text and the "," or "]" after it
    }
    return list;
  }

 private:
  std::string storage_;
};

}  // namespace vellomar::dxtrade
