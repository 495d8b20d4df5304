// Cuts one push-channel text frame into its messages. A frame holds pieces
// separated by "|": size prefixes (decimal digits), the 36-character
// tracking id and JSON envelopes. The size prefixes are not trusted: each
// envelope ends where its JSON object ends, so a "|" inside a JSON string
// stays part of it and a size prefix written right after an envelope starts
// the next message. Pieces that are not valid envelopes are dropped without
// a word. Pure; runs on the connect thread and the reader thread (each
// thread keeps its own buffers).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/envelope.h"

namespace vellomar::dxtrade {

struct SplitFrame {
  std::optional<std::string> tracking_id;
  // Every valid envelope of the frame decoded, in frame order.
  std::vector<WsMessage> messages;
};

// Piece by piece, in order:
// - an empty piece or one of only digits is skipped;
// - until a tracking id is found, a piece of exactly 36 characters from
//   "-", "0"-"9", "a"-"f" and "A"-"F" is the tracking id;
// - a piece whose first non-space character is "{" is an envelope: the JSON
//   object, then only white space, optionally followed by the digits of the
//   next size prefix, up to the next "|" or the end of the frame; anything
//   else drops it and the frame goes on after the next "|";
// - any other piece is dropped.
SplitFrame split_frame(std::string_view text);

}  // namespace vellomar::dxtrade
