// One DXtrade push message body, given directly so that every body decoder
// is reached without the fuzzer having to build the envelope around it:
// the first line is the message type, the second the account text, the rest
// the body's JSON text. The envelope's own decoding must agree: the same
// message written as an envelope decodes to the same type and body.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "dxtrade/envelope.h"
#include "fuzz_check.h"

namespace {

std::string_view take_line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// The envelope text for a type and a body that is valid JSON.
std::string envelope_text(const std::string& type, const nlohmann::json& body) {
  return nlohmann::json{{"type", type}, {"body", body}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vellomar::dxtrade::WsEnvelope envelope;
  envelope.type = take_line(input);
  envelope.account_text = take_line(input);
  envelope.body = input;
  (void)vellomar::dxtrade::message_events(vellomar::dxtrade::dispatch_message(envelope));

  const auto body = nlohmann::json::parse(envelope.body, nullptr, false);
  if (body.is_discarded()) return 0;
  std::string text;
  try {
    text = envelope_text(envelope.type, body);
  } catch (const nlohmann::json::type_error&) {
    return 0;  // a type that is not UTF-8 cannot be written as JSON
  }
  const auto decoded = vellomar::dxtrade::decode_envelope(text);
  vellomar::fuzz::check(decoded && decoded->type == envelope.type, "an envelope keeps its type");
  // Compared as written, since JSON has no infinities to write.
  const auto written_body = nlohmann::json::parse(body.dump());
  vellomar::fuzz::check(nlohmann::json::parse(decoded->body, nullptr, false) == written_body,
                        "an envelope keeps its body");
  return 0;
}
