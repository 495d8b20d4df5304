// A TWS byte stream as the reader thread sees it: frames cut out of bytes
// arriving in pieces, each decoded into a message. The first byte picks a
// piece size (1 to 64) for the rest; the frames cut must not depend on it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"

namespace {

using vellomar::tws::FrameReader;

struct Cut {
  std::vector<std::string> payloads;
  bool corrupt = false;

  bool operator==(const Cut&) const = default;
};

// Takes every whole frame; false once the stream is corrupt.
bool take_frames(FrameReader& reader, Cut& cut) {
  std::string payload;
  for (;;) {
    const auto status = reader.next(payload);
    if (status == FrameReader::Status::NeedMore) return true;
    if (status == FrameReader::Status::Corrupt) {
      cut.corrupt = true;
      return false;
    }
    cut.payloads.push_back(payload);
  }
}

Cut cut_stream(std::string_view bytes, std::size_t piece) {
  FrameReader reader;
  Cut cut;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.substr(at, piece));
    if (!take_frames(reader, cut)) break;
  }
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Cut cut = cut_stream(bytes, piece);
  vellomar::fuzz::check(cut == cut_stream(bytes, bytes.size() + 1), "piece sizes do not change the frames");
  for (const std::string& payload : cut.payloads) {
    vellomar::fuzz::check(payload.size() <= vellomar::tws::kMaxPayload, "no frame is longer than allowed");
    (void)vellomar::tws::decode_incoming(vellomar::tws::split_payload(payload));
  }
  return 0;
}
