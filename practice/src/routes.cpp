/*
 * Sends a request to the start page, the login or an API handler. API calls pass through session,
 * token and route checks in that order, and the first to fail gives the answer.
 */
#include "routes.h"

#include "session_routes.h"
#include "web.h"

namespace vellomar::practice {

namespace {

// Method and path must match exactly. The pointer leads into the route table itself, not into the
// local spans.
const ApiRoute* find_route(std::string_view method, std::string_view path) {
  for (const auto routes : {trading_routes(), market_routes(), locate_routes()}) {
    for (const ApiRoute& route : routes) {
      if (route.method == method && route.path == path) return &route;
    }
  }
  return nullptr;
}

bool carries_token(const HttpRequest& request, const Session& session) {
  const auto tokens = request.header_values("X-CSRF-Token");
  // A missing or repeated header fails, so there is no choosing between two tokens.
  return tokens.size() == 1 && same_secret(tokens.front(), session.csrf_token);
}

HttpResponse api_answer(State& state, const HttpRequest& request, Mail& mail) {
  Session* session = find_session(state, request);
  if (session == nullptr) return message_answer(401, "Not signed in");
  if (!carries_token(request, *session)) return message_answer(403, "Invalid CSRF token");
  // Looked up last, so an unknown path answers 404 only to a signed-in caller with a valid token.
  const ApiRoute* route = find_route(request.method, path_of(request.target));
  if (route == nullptr) return message_answer(404, "Not found");
  return route->handler(state, *session, request, mail);
}

}  // namespace

HttpResponse route_request(State& state, const HttpRequest& request, Mail& mail) {
  const std::string_view path = path_of(request.target);
  if (request.method == "GET" && path == "/") return start_page(state);
  // Must precede the /api/ prefix test, which would demand a session from a client still signing
  // in.
  if (request.method == "POST" && path == "/api/auth/login") return login(state, request);
  if (path.starts_with("/api/")) return api_answer(state, request, mail);
  return message_answer(404, "Not found");
}

}  // namespace vellomar::practice
