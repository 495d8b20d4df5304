// The practice platform's short-locate calls and the clock that prices and
// expires locates. Every change goes to the sessions looking at the
// locate's account as a SHORT_LOCATE_ORDER, a decline as a
// SHORT_LOCATE_UPDATE. An empty accountId means the session's account.
#include <algorithm>

#include "brokerage.h"
#include "routes.h"
#include "web.h"
#include "wire.h"

namespace vellomar::practice {

namespace {

// Bounds the request so that the fee times the quantity stays far inside 64 bits.
constexpr std::int64_t kMaxLocateShares = 1'000'000'000;

// A missing accountId and a blank one are treated alike; both fall back to the session's account.
std::string account_of(const Session& session, const HttpRequest& request) {
  const std::string account = query_value(request.target, "accountId").value_or("");
  return account.empty() ? session.account : account;
}

// The message body is an array, here with the one locate that changed.
void tell(State& state, const LocateRecord& locate, Mail& mail) {
  tell_viewers(state, locate.account, push_message("SHORT_LOCATE_ORDER", json::array({locate_order_json(locate)})),
               mail);
}

// The locate of that id and account in one of the states, or nothing.
LocateRecord* find_locate(State& state, std::string_view account, std::string_view id,
                          std::initializer_list<LocateState> states) {
  // An id that is not a number leaves this empty, and an empty value equals no locate's id, so the
  // search finds nothing.
  const auto number = whole_number(id);
  const auto found = std::ranges::find_if(state.locates, [&](const LocateRecord& locate) {
    return number == locate.id && locate.account == account && std::ranges::find(states, locate.state) != states.end();
  });
  // Points at the stored record itself, so a state the callers write through it is the state
  // advance_locates sees next.
  return found == state.locates.end() ? nullptr : &*found;
}

// Records the request and answers at once; the price follows later through advance_locates and a
// push message.
HttpResponse issue(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  const AccountBook* book = find_account(state, account_of(session, request));
  if (book == nullptr) return message_answer(400, "Unknown account");
  const std::string symbol = query_value(request.target, "symbol").value_or("");
  // advance_locate looks the symbol up again and uses the listing without a check, so an unlisted
  // symbol must not get into the list.
  if (!find_listing(symbol)) return message_answer(400, "Unknown symbol");
  const auto shares = whole_number(query_value(request.target, "quantity").value_or(""));
  if (!shares || *shares < 1 || *shares > kMaxLocateShares) {
    return message_answer(400, "Quantity must be a positive whole number");
  }
  // The state is left at its default, Inquired, with no fee or expiry; created_ms starts the
  // pricing delay.
  const LocateRecord& locate = state.locates.emplace_back(LocateRecord{.id = state.next_locate_id++,
                                                                       .account = book->id,
                                                                       .symbol = symbol,
                                                                       .requested = *shares,
                                                                       .created_ms = state.now()});
  tell(state, locate, mail);
  return json_answer(200, {{"status", "OK"}});
}

// Works on an offer alone: a locate still waiting for its price, or one already settled, is
// answered 400. Once Accepted, the locate no longer matches either step of advance_locate, so it
// cannot expire.
HttpResponse accept(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  LocateRecord* locate = find_locate(state, account_of(session, request),
                                     query_value(request.target, "shortLocateOrderId").value_or(""),
                                     {LocateState::Offered});
  if (locate == nullptr) return message_answer(400, "No such offer");
  locate->state = LocateState::Accepted;
  tell(state, *locate, mail);
  return json_answer(200, {{"status", "OK"}});
}

// Also takes a locate not yet priced; leaving Inquired keeps the clock from making an offer of it
// afterwards. The id comes in locateId here, not in shortLocateOrderId as for accept.
HttpResponse decline(State& state, Session& session, const HttpRequest& request, Mail& mail) {
  LocateRecord* locate = find_locate(state, account_of(session, request),
                                     query_value(request.target, "locateId").value_or(""),
                                     {LocateState::Inquired, LocateState::Offered});
  if (locate == nullptr) return message_answer(400, "No such locate");
  locate->state = LocateState::Declined;
  tell_viewers(state, locate->account, push_message("SHORT_LOCATE_UPDATE", locate_declined_json(*locate)), mail);
  return json_answer(200, {{"status", "OK"}});
}

// Each handler has the same signature, which lets the table hold plain function references.
constexpr ApiRoute kRoutes[] = {
    {"POST", "/api/shortlocate/issue", issue},
    {"POST", "/api/shortlocate/accept", accept},
    {"POST", "/api/shortlocate/decline", decline},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const ApiRoute> locate_routes() { return kRoutes; }

void advance_locates(State& state, Mail& mail) {
  // Read once, so that all locates of this pass are judged at the same moment.
  const std::int64_t now = state.now();
  for (LocateRecord& locate : state.locates) {
    // Viewers hear of a locate when its state changes, not on each pass.
    if (advance_locate(locate, now)) tell(state, locate, mail);
  }
}

}  // namespace vellomar::practice
