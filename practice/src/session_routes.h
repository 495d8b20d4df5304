// Signing in to the practice platform and its push channel: the start page
// with its csrf meta tag and page cookie, the JSON login that turns the
// page into a session (credentials compared in constant time), the push
// channel's opening frames, the settings a session saves, and the
// heartbeat every push client gets.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform_state.h"

namespace vellomar::practice {

inline constexpr std::string_view kPageCookie = "DXPAGE";
inline constexpr std::string_view kSessionCookie = "JSESSIONID";
inline constexpr std::string_view kPushPath = "/client/connector";

// The session of the request's session cookie, or nothing.
Session* find_session(State& state, const HttpRequest& request);

HttpResponse start_page(State& state);
HttpResponse login(State& state, const HttpRequest& request);

// Nothing when the client is accepted (its first frames are in the mail),
// else the refusal: 404 for another target, 401 without a session.
std::optional<HttpResponse> open_push_channel(State& state, PushClient client, const HttpRequest& request,
                                              Mail& mail);
// A SAVE_USER_SETTINGS message is saved; anything else is ignored.
void read_push_text(State& state, PushClient client, std::string_view text, Mail& mail);

// Merges {"settings": {key: text, ...}} into the session's settings and
// pushes them; false, changing nothing, for any other shape.
bool save_settings(Session& session, const nlohmann::json& body, Mail& mail);

// "1|X" to every push client once the heartbeat is due.
void push_heartbeats(State& state, Mail& mail);

}  // namespace vellomar::practice
