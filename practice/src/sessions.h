// Who is signed in to the practice platform and where pushes go. A start
// page hands out a page cookie tied to a fresh csrf token; a login turns
// that page into a session, keyed by its own random cookie, that keeps the
// token, the account it looks at, its quote, order-book and time-and-sale
// subscriptions, its settings and its push clients. Several sessions may
// coexist; none expires.
//
// Mail gathers the messages of one call into one frame per push client
// (the tracking id and the heartbeat go in frames of their own) and hands
// them to the outbox in the order they were started.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market.h"
#include "service.h"

namespace vellomar::practice {

struct Session {
  std::string csrf_token;
  std::string account;
  SymbolSet quotes;
  // symbol -> the depth models its books are streamed under
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> depth;
  SymbolSet prints;  // time and sales
  std::map<std::string, std::string> settings;
  std::vector<PushClient> clients;
};

struct Page {
  std::string cookie;
  std::string csrf_token;
};

class Sessions {
 public:
  Page open_page();
  // The csrf token of the first known page among the cookie values; the
  // page is used up.
  std::optional<std::string> take_page(std::span<const std::string> cookies);
  // The new session's cookie.
  std::string open_session(std::string csrf_token, std::string account);
  // The session of the first known cookie value, or nothing.
  Session* find(std::span<const std::string> cookies);

  void attach(PushClient client, Session& session);
  void detach(PushClient client);
  Session* of_client(PushClient client);

  std::map<std::string, Session>& all() { return sessions_; }
  const std::map<std::string, Session>& all() const { return sessions_; }

 private:
  std::map<std::string, std::string> pages_;  // page cookie -> csrf token
  std::deque<std::string> page_order_;        // oldest first
  std::map<std::string, Session> sessions_;   // by session cookie
  std::map<PushClient, Session*> clients_;
};

class Mail {
 public:
  // Adds a framed message to the client's frame of this call. `quotes`
  // counts the quotes it carries.
  void add(PushClient client, std::string_view message, std::uint64_t quotes = 0);
  void add_to(const Session& session, std::string_view message, std::uint64_t quotes = 0);
  // A frame of its own; the client's later messages start another.
  void add_frame(PushClient client, std::string frame);

  // Moves every frame into the outbox; the quotes they carried.
  std::uint64_t deliver(Outbox& outbox);

 private:
  Outbox frames_;
  std::map<PushClient, std::size_t> open_;  // client -> its frame still taking messages
  std::uint64_t quotes_ = 0;
};

}  // namespace vellomar::practice
