// The DXtrade short-locate requests over a connected Session: ask for a
// locate (issue), accept an offer or decline one. Each is one POST with the
// 16 API headers and an empty body, and yields success or an Http error; the
// offers and their states arrive on the push channel. Cookies the platform
// sets on these answers, success or error status, go into the session's jar.
// Timestamped "[sls]" lines on standard error trace each request (cookie
// names, never their values). Every value placed in a URL query is
// percent-encoded; accountId is empty when the session has no account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/session.h"
#include "error.h"

namespace vellomar::dxtrade {

Result<void> request_short_locate(const Session& session, std::string_view symbol, std::int64_t quantity);

Result<void> accept_short_locate(const Session& session, std::string_view short_locate_order_id);

Result<void> decline_short_locate(const Session& session, std::string_view locate_id);

// A success status can still carry the platform's refusal in its body: its
// "message" (or "unknown error") when its "status" is "FAILED" or "ERROR".
std::optional<std::string> locate_refusal(std::string_view body);

// An error status's reason from its body: "REJECTED: {}" with the non-empty
// "message", else the non-empty "error".
std::optional<std::string> locate_rejection(std::string_view body);

}  // namespace vellomar::dxtrade
