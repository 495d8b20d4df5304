#include "dxtrade/frames.h"

#include <algorithm>

#include "dxtrade/json_scan.h"

namespace vellomar::dxtrade {

namespace {

constexpr std::size_t kTrackingIdLength = 36;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tracking_id(std::string_view piece) {
  return piece.size() == kTrackingIdLength && std::ranges::all_of(piece, [](char c) {
           return c == '-' || is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Where the piece after the next "|" at or after `at` starts; the end of the
// text when there is none.
std::size_t after_bar(std::string_view text, std::size_t at) {
  const std::size_t bar = text.find('|', at);
  return bar == std::string_view::npos ? text.size() : bar + 1;
}

// The envelope whose "{" is at `start`: notes it when it is valid and
// returns where the next piece starts.
std::size_t take_envelope(std::string_view text, std::size_t start, std::vector<std::string_view>& envelopes) {
  const auto end = json_value_end(text, start);
  // No whole JSON value here: the piece ends at the next "|" as cut.
  if (!end) return after_bar(text, start);
  const std::size_t after_space = skip_json_space(text, *end);
  std::size_t next = after_space;
  while (next < text.size() && is_digit(text[next])) ++next;
  const bool before_bar = next < text.size() && text[next] == '|';
  // Digits right before the next "|" are that message's size prefix; at the
  // end of the frame they would belong to nothing.
  if (!before_bar && !(next == text.size() && next == after_space)) return after_bar(text, next);
  envelopes.push_back(text.substr(start, *end - start));
  return before_bar ? next + 1 : next;
}

}  // namespace

SplitFrame split_frame(std::string_view text) {
  // The whole frame is cut before anything is decoded: the envelopes are
  // decoded together, into a list of messages allocated once.
  thread_local std::vector<std::string_view> envelopes;
  envelopes.clear();
  SplitFrame split;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = skip_json_space(text, at);
    if (start < text.size() && text[start] == '{') {
      at = take_envelope(text, start, envelopes);
      continue;
    }
    const std::size_t bar = std::min(text.find('|', at), text.size());
    const std::string_view piece = text.substr(at, bar - at);
    if (!split.tracking_id && !std::ranges::all_of(piece, is_digit) && is_tracking_id(piece)) {
      split.tracking_id = std::string(piece);
    }
    at = bar + 1;
  }
  split.messages.reserve(envelopes.size());
  decode_messages(envelopes, split.messages);
  return split;
}

}  // namespace vellomar::dxtrade
