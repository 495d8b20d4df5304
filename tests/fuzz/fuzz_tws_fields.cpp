// One TWS frame payload (message id first, NUL-separated fields) through the
// message decoders and the handshake's version answer: whatever the fields
// hold, decoding gives a message or an error text and never throws. Free text
// goes through the escape decoder.
#include <cstdint>
#include <string_view>

#include "ibkr/tws_connection.h"
#include "ibkr/tws_messages.h"
#include "ibkr/tws_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto fields = vellomar::tws::split_payload(payload);
  (void)vellomar::tws::decode_incoming(fields);
  (void)vellomar::tws::parse_server_version(fields);
  (void)vellomar::tws::unescape_java(payload);
  return 0;
}
