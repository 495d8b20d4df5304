/*
 * Keeps the start pages, sessions and push clients, and gathers outgoing messages into frames. A
 * page's token moves into a session at login, and attach then links push clients to that session
 * in both directions. The client links are plain pointers into the session map, which stay valid
 * as sessions are added because std::map never moves its elements.
 */
#include "sessions.h"

#include <algorithm>

#include "web.h"

namespace vellomar::practice {

namespace {

// Pages never used for a login are forgotten, oldest first, past this many.
constexpr std::size_t kMaxPages = 256;

}  // namespace

Page Sessions::open_page() {
  Page page{.cookie = random_token(), .csrf_token = random_token()};
  pages_.emplace(page.cookie, page.csrf_token);
  page_order_.push_back(page.cookie);
  // pages_ and page_order_ hold the same cookies, so the 257th unused page pushes out the oldest
  // from both.
  if (page_order_.size() > kMaxPages) {
    pages_.erase(page_order_.front());
    page_order_.pop_front();
  }
  return page;
}

std::optional<std::string> Sessions::take_page(std::span<const std::string> cookies) {
  for (const std::string& cookie : cookies) {
    const auto found = pages_.find(cookie);
    if (found == pages_.end()) continue;
    std::string token = std::move(found->second);
    pages_.erase(found);
    // A cookie left behind here would still count toward the limit and push out live pages early.
    std::erase(page_order_, cookie);
    return token;
  }
  return std::nullopt;
}

std::string Sessions::open_session(std::string csrf_token, std::string account) {
  std::string cookie = random_token();
  sessions_.emplace(cookie, Session{.csrf_token = std::move(csrf_token), .account = std::move(account)});
  return cookie;
}

Session* Sessions::find(std::span<const std::string> cookies) {
  for (const std::string& cookie : cookies) {
    const auto found = sessions_.find(cookie);
    if (found != sessions_.end()) return &found->second;
  }
  return nullptr;
}

// Call once per client: a second call would list it twice and send it each add_to message twice.
void Sessions::attach(PushClient client, Session& session) {
  session.clients.push_back(client);
  clients_[client] = &session;
}

// An unknown client is ignored.
void Sessions::detach(PushClient client) {
  const auto found = clients_.find(client);
  if (found == clients_.end()) return;
  std::erase(found->second->clients, client);
  clients_.erase(found);
}

Session* Sessions::of_client(PushClient client) {
  const auto found = clients_.find(client);
  return found == clients_.end() ? nullptr : found->second;
}

// A frame keeps the place where it was started: "a" to 7, "b" to 9, then "c" to 7 gives "ac" for 7
// followed by "b" for 9. open_ holds indexes because frames_ may reallocate as it grows.
void Mail::add(PushClient client, std::string_view message, std::uint64_t quotes) {
  const auto open = open_.find(client);
  if (open != open_.end()) {
    frames_[open->second].text += message;
  } else {
    open_.emplace(client, frames_.size());
    frames_.push_back({client, std::string(message)});
  }
  quotes_ += quotes;
}

void Mail::add_to(const Session& session, std::string_view message, std::uint64_t quotes) {
  // Quotes count once per client: 3 quotes to 2 clients add 6.
  for (const PushClient client : session.clients) add(client, message, quotes);
}

void Mail::add_frame(PushClient client, std::string frame) {
  open_.erase(client);
  frames_.push_back({client, std::move(frame)});
}

std::uint64_t Mail::deliver(Outbox& outbox) {
  for (PushFrame& frame : frames_) outbox.push_back(std::move(frame));
  frames_.clear();
  // The indexes refer to the frames just cleared, so both must be emptied together.
  open_.clear();
  const std::uint64_t quotes = quotes_;
  quotes_ = 0;
  return quotes;
}

}  // namespace vellomar::practice
