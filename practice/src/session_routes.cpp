/*
 * Takes a user from the start page to a live push channel. start_page hands out a page cookie and
 * csrf token, login trades that page for a session, and open_push_channel ties a push client to
 * the session its cookie names. After that, settings and heartbeats reach clients through the
 * links kept in state.sessions. Everything pushed is gathered in the caller's Mail, so nothing
 * here writes to the outbox itself.
 */
#include "session_routes.h"

#include <fmt/format.h>

#include "brokerage.h"
#include "web.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

// This is an fmt format string whose single {} takes the csrf token. A literal brace added to the
// page, as in a style rule, must be doubled, and since the string is passed through fmt::runtime a
// mistake shows only when the page is requested.
constexpr std::string_view kStartPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
    "<meta name=\"csrf\" content=\"{}\">\n<title>Quorvane practice platform</title></head>\n"
    "<body><p>Practice platform: sign in with Quorvane Trader.</p></body></html>\n";

// The value is written unescaped, which suits the hex tokens used as cookies here. Without an
// expiry the browser keeps the cookie for its own session only.
std::string set_cookie(std::string_view name, std::string_view value) {
  return fmt::format("{}={}; Path=/; HttpOnly", name, value);
}

bool right_credentials(const State& state, const json& body) {
  // Both compared whole, so the time taken does not tell which one was wrong.
  const bool user = same_secret(body["username"].get_ref<const std::string&>(), state.options.username);
  const bool password = same_secret(body["password"].get_ref<const std::string&>(), state.options.password);
  return user & password;
}

json default_routes(const State& state) {
  // Starts as an explicit object, so that an empty account list would give {} and not null.
  json routes = json::object();
  for (const AccountBook& book : state.accounts) routes[book.id] = {{"STOCK", "SMART"}};
  return {{"defaultRoutes", std::move(routes)}};
}

std::string settings_message(const Session& session) {
  return push_message("USER_SETTINGS", {{"settings", session.settings}});
}

// The session's account must exist, as the lookup is not checked: login stores the first account's
// id and switch_account only an id it has found. All these messages join in one frame, in this
// order.
void push_opening(State& state, const Session& session, PushClient client, Mail& mail) {
  const AccountBook& book = *find_account(state, session.account);
  mail.add(client, push_message("ACCOUNTS", accounts_body(state.accounts, book.id)));
  mail.add(client, metrics_message(state, book));
  mail.add(client, positions_message(state, book));
  mail.add(client, orders_message(book));
  mail.add(client, push_message("INSTRUMENTS", instruments_body()));
  mail.add(client, push_message("VEZO_DEFAULT_BROKERAGE_ROUTING", default_routes(state)));
  mail.add(client, settings_message(session));
  mail.add(client, push_message("SHORT_LOCATE_DESTINATIONS", {{"destinationCodes", {kLocateProvider}}}));
}

}  // namespace

Session* find_session(State& state, const HttpRequest& request) {
  return state.sessions.find(cookie_values(request, kSessionCookie));
}

HttpResponse start_page(State& state) {
  const Page page = state.sessions.open_page();
  return {.status = 200,
          .headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Set-Cookie", set_cookie(kPageCookie, page.cookie)}},
          .body = fmt::format(fmt::runtime(kStartPage), page.csrf_token)};
}

HttpResponse login(State& state, const HttpRequest& request) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
  // in the 400 below.
  const json body = json::parse(request.body, nullptr, false);
  const bool shaped = body.is_object() && body.contains("username") && body["username"].is_string() &&
                      body.contains("password") && body["password"].is_string();
  if (!shaped) return message_answer(400, "Expected {\"password\":text,\"username\":text}");
  if (!right_credentials(state, body)) {
    // Wrong credentials are a 200 with successful set to false; the error statuses are kept for
    // malformed bodies and a missing page.
    return json_answer(200, {{"loginInfoTO", {{"successful", false}, {"message", "Wrong user name or password"}}}});
  }
  // The page is taken only after the credentials match, so a mistyped password leaves it usable
  // for another try. A successful login uses it up, and its token lives on in the session.
  auto csrf_token = state.sessions.take_page(cookie_values(request, kPageCookie));
  if (!csrf_token) return message_answer(403, "Open the start page before signing in");
  const std::string cookie = state.sessions.open_session(std::move(*csrf_token), state.accounts.front().id);
  HttpResponse answer =
      json_answer(200, {{"loginInfoTO", {{"successful", true}, {"userName", state.options.username}}}});
  answer.headers.emplace_back("Set-Cookie", set_cookie(kSessionCookie, cookie));
  return answer;
}

std::optional<HttpResponse> open_push_channel(State& state, PushClient client, const HttpRequest& request,
                                              Mail& mail) {
  if (path_of(request.target) != kPushPath) return message_answer(404, "Not found");
  Session* session = find_session(state, request);
  if (session == nullptr) return message_answer(401, "Not signed in");
  // From here on, add_to for this session and the heartbeat reach the client too.
  state.sessions.attach(client, *session);
  // The id goes in a frame of its own, so the opening messages start a second frame after it.
  mail.add_frame(client, framed(random_uuid()) + "|");
  push_opening(state, *session, client, mail);
  return std::nullopt;
}

void read_push_text(State& state, PushClient client, std::string_view text, Mail& mail) {
  Session* session = state.sessions.of_client(client);
  if (session == nullptr) return;
  const json message = json::parse(text, nullptr, false);
  // Reading the type as json lets a missing or non-text type compare unequal instead of throwing.
  if (!message.is_object() || message.value("type", json()) != "SAVE_USER_SETTINGS") return;
  const auto body = message.find("body");
  if (body != message.end()) save_settings(*session, *body, mail);
}

bool save_settings(Session& session, const json& body, Mail& mail) {
  if (!body.is_object()) return false;
  const auto settings = body.find("settings");
  if (settings == body.end() || !settings->is_object()) return false;
  // All values are checked before the first is stored, so one bad value leaves the settings
  // untouched.
  for (const auto& [key, value] : settings->items()) {
    if (!value.is_string()) return false;
  }
  // Keys not named in the message keep their values: {a: 1} merged with {b: 2} holds both, and the
  // push then carries the full set to every client of the session.
  for (const auto& [key, value] : settings->items()) session.settings[key] = value.get<std::string>();
  mail.add_to(session, settings_message(session));
  return true;
}

void push_heartbeats(State& state, Mail& mail) {
  const std::int64_t now = state.now();
  if (now < state.next_heartbeat_ms) return;
  // Counted from now and not from the missed due time, so a late call sends one heartbeat and no
  // burst: due at 1000 but called at 1300, the next is due at 1300 plus the interval.
  state.next_heartbeat_ms = now + kHeartbeatEveryMs;
  for (const auto& [cookie, session] : state.sessions.all()) {
    for (const PushClient client : session.clients) mail.add_frame(client, "1|X");
  }
}

}  // namespace vellomar::practice
