// Where the practice platform's HTTP requests go. The start page and the
// login are open; every other /api/ call needs a session cookie (else 401)
// and that session's csrf token in X-CSRF-Token (else 403), and is then
// answered by the first route of its method and path. Anything else is a
// JSON 404.
#pragma once

#include <span>
#include <string_view>

#include "platform_state.h"

namespace vellomar::practice {

using ApiHandler = HttpResponse (*)(State& state, Session& session, const HttpRequest& request, Mail& mail);

struct ApiRoute {
  std::string_view method;
  std::string_view path;
  ApiHandler handler;
};

std::span<const ApiRoute> trading_routes();
std::span<const ApiRoute> market_routes();
std::span<const ApiRoute> locate_routes();

// Prices and expires the short locates the clock has reached, and pushes
// the change.
void advance_locates(State& state, Mail& mail);

HttpResponse route_request(State& state, const HttpRequest& request, Mail& mail);

}  // namespace vellomar::practice
