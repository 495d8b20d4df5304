#include "dxtrade/envelope.h"

#include "dxtrade/json_scan.h"
#include "dxtrade/json_values.h"
#include "dxtrade/market_readers.h"

namespace vellomar::dxtrade {

namespace {

struct EnvelopeParts {
  std::string type;
  std::string account_text;
  // Missing when the envelope has no "body" or it was decoded in place.
  std::optional<PaddedJson> body;
  // A body decoded in place.
  std::optional<QuotesMessage> quotes;
  std::optional<TradesMessage> trades;
};

PaddedJson null_body() {
  static const std::string kNull = "null" + std::string(kJsonPadding, ' ');
  return {std::string_view(kNull).substr(0, 4), kNull.size()};
}

enum class Outcome { Valid, Invalid, BodyRejected };

// Quotes and trades come in bursts: when their type precedes the body, the
// body is decoded right there rather than read a second time. Nothing for
// the other types, false for a rejected body.
std::optional<bool> decode_in_place(const std::string& type, json::value& body, EnvelopeParts& parts) {
  if (same_text(type, "QUOTE")) return read_quotes(body, parts.quotes.emplace());
  if (same_text(type, "TRADE")) return read_trades(body, parts.trades.emplace());
  return std::nullopt;
}

// The members of an envelope, an object whose text lies in `text`.
// BodyRejected: a body decoded in place was rejected, so the envelope must be
// read again without that.
Outcome read_members(json::object& object, const PaddedJson& text, bool in_place, EnvelopeParts& parts) {
  bool has_type = false;
  bool has_account = false;
  bool has_body = false;
  std::optional<std::string_view> body;
  for (auto member : object) {
    if (member.error()) return Outcome::Invalid;
    json::field& field = member.value_unsafe();
    std::string_view name;
    if (field.unescaped_key().get(name)) return Outcome::Invalid;
    if (same_text(name, "type")) {
      if (has_type || !read_text(field.value(), parts.type)) return Outcome::Invalid;
      has_type = true;
    } else if (same_text(name, "accountId")) {
      OptText text;
      if (has_account || !read_id_text(field.value(), text)) return Outcome::Invalid;
      parts.account_text = std::move(text).value_or("");
      has_account = true;
    } else if (same_text(name, "body")) {
      if (has_body) return Outcome::Invalid;
      has_body = true;
      const auto decoded =
          in_place && has_type ? decode_in_place(parts.type, field.value(), parts) : std::nullopt;
      if (decoded == false) return Outcome::BodyRejected;
      if (decoded) continue;
      body = raw_json_text(field.value());
      if (!body) return Outcome::Invalid;
    }
  }
  if (!has_type) return Outcome::Invalid;
  // The body's text lies inside `text`, so it keeps the padding.
  if (body) parts.body = text.part(static_cast<std::size_t>(body->data() - text.text.data()), body->size());
  return Outcome::Valid;
}

// `envelope` holds exactly one JSON object.
Outcome read_envelope(const PaddedJson& envelope, bool in_place, EnvelopeParts& parts) {
  auto document = start_document(envelope);
  if (document.error()) return Outcome::Invalid;
  auto object = document.value_unsafe().get_object();
  if (object.error()) return Outcome::Invalid;
  return read_members(object.value_unsafe(), envelope, in_place, parts);
}

nlohmann::json json_value(PaddedJson body) {
  auto value = nlohmann::json::parse(body.text, nullptr, false);
  return value.is_discarded() ? nlohmann::json() : value;
}

std::string switched_account(PaddedJson body) {
  const auto value = json_value(body);
  if (!value.is_object()) return {};
  const auto it = value.find("accountId");
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <typename Message>
std::optional<WsMessage> as_message(std::optional<Message> message) {
  if (!message) return std::nullopt;
  return WsMessage(std::move(*message));
}

struct Route {
  std::string_view type;
  std::optional<WsMessage> (*decode)(PaddedJson body, const std::string& account);
};

const auto kRoutes = std::to_array<Route>({
    {"ACCOUNTS", [](PaddedJson b, const std::string&) { return as_message(decode_accounts(b)); }},
    {"ACCOUNT_SWITCHED",
     [](PaddedJson b, const std::string&) {
       return std::optional<WsMessage>(AccountSwitchedMessage{switched_account(b)});
     }},
    {"ACCOUNT_METRICS", [](PaddedJson b, const std::string& a) { return as_message(decode_metrics(b, a)); }},
    {"ORDERS", [](PaddedJson b, const std::string& a) { return as_message(decode_orders(b, a)); }},
    {"POSITIONS", [](PaddedJson b, const std::string& a) { return as_message(decode_positions(b, a)); }},
    {"QUOTE", [](PaddedJson b, const std::string&) { return as_message(decode_quotes(b)); }},
    {"TRADE", [](PaddedJson b, const std::string&) { return as_message(decode_trades(b)); }},
    {"SUMMARY", [](PaddedJson b, const std::string&) { return as_message(decode_summaries(b)); }},
    {"SHORT_LOCATE_DESTINATIONS",
     [](PaddedJson b, const std::string&) { return as_message(decode_locate_destinations(b)); }},
    {"SHORT_LOCATE_ORDER", [](PaddedJson b, const std::string&) { return as_message(decode_locate_orders(b)); }},
    {"SHORT_LOCATE_UPDATE", [](PaddedJson b, const std::string&) { return as_message(decode_locate_update(b)); }},
    {"SHORT_LOCATE_QUOTE", [](PaddedJson b, const std::string&) { return as_message(decode_locate_update(b)); }},
    {"SHORT_LOCATE_STATUS", [](PaddedJson b, const std::string&) { return as_message(decode_locate_update(b)); }},
    {"SHORT_LOCATE_REQUEST", [](PaddedJson b, const std::string&) { return as_message(decode_locate_update(b)); }},
    {"INSTRUMENTS", [](PaddedJson b, const std::string&) { return as_message(decode_instruments(b)); }},
    {"VEZO_DEFAULT_BROKERAGE_ROUTING",
     [](PaddedJson b, const std::string&) { return as_message(decode_default_routes(b)); }},
    {"USER_SETTINGS", [](PaddedJson b, const std::string&) { return as_message(decode_user_settings(b)); }},
    {"LADDER", [](PaddedJson b, const std::string&) { return as_message(decode_ladder(b)); }},
    {"TIME_AND_SALE", [](PaddedJson b, const std::string&) { return as_message(decode_time_and_sale(b)); }},
});

std::optional<WsMessage> decode_by_type(std::string_view type, const std::string& account, PaddedJson body) {
  for (const auto& route : kRoutes) {
    if (same_text(route.type, type)) {
      return route.decode(body, account);
    }
  }
  return std::nullopt;
}

WsMessage dispatch_body(std::string type, const std::string& account, PaddedJson body) {
  // The trade-log reader works on the JSON value that Unhandled keeps anyway.
  if (type == "MESSAGE") {
    auto value = json_value(body);
    if (auto rejections = decode_trade_log(value)) return std::move(*rejections);
    return Unhandled{std::move(type), std::move(value)};
  }
  if (auto message = decode_by_type(type, account, body)) return std::move(*message);
  return Unhandled{std::move(type), json_value(body)};
}

// The message of an envelope read as valid.
void add_message(EnvelopeParts& parts, std::vector<WsMessage>& out) {
  // Built where it stays: each move of a message is a visit of the variant.
  if (parts.quotes) {
    out.emplace_back(std::move(*parts.quotes));
  } else if (parts.trades) {
    out.emplace_back(std::move(*parts.trades));
  } else {
    out.push_back(dispatch_body(std::move(parts.type), parts.account_text, parts.body.value_or(null_body())));
  }
}

// One envelope read as a document of its own.
void decode_alone(const PaddedJson& envelope, std::vector<WsMessage>& out) {
  EnvelopeParts parts;
  Outcome outcome = read_envelope(envelope, true, parts);
  if (outcome == Outcome::BodyRejected) {
    parts = {};
    outcome = read_envelope(envelope, false, parts);
  }
  if (outcome == Outcome::Valid) add_message(parts, out);
}

// An element of the envelope list; false unless it read as valid.
bool decode_listed(json::value& element, const PaddedJson& list, std::vector<WsMessage>& out) {
  auto object = element.get_object();
  EnvelopeParts parts;
  if (object.error() || read_members(object.value_unsafe(), list, true, parts) != Outcome::Valid) return false;
  add_message(parts, out);
  return true;
}

// The envelopes as the elements of `list`, each also found alone in
// `parts`, decoded in order as far as the reader gets through the list;
// returns how many that was. An element that does not read as valid is read
// again alone, so that its outcome never depends on its neighbours.
std::size_t decode_list(const PaddedJson& list, const std::vector<PaddedJson>& parts, std::vector<WsMessage>& out) {
  // Not start_document's reader: bodies are decoded with that one meanwhile.
  thread_local json::parser list_reader;
  auto document = list_reader.iterate(list.text, list.capacity);
  if (document.error()) return 0;
  auto array = document.value_unsafe().get_array();
  if (array.error()) return 0;
  std::size_t read = 0;
  for (auto element : array.value_unsafe()) {
    if (element.error()) break;
    if (!decode_listed(element.value_unsafe(), list, out)) decode_alone(parts[read], out);
    ++read;
  }
  return read;
}

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

std::optional<WsEnvelope> decode_envelope(std::string_view piece) {
  const std::size_t start = skip_json_space(piece, 0);
  if (start == piece.size() || piece[start] != '{') return std::nullopt;
  const auto end = json_value_end(piece, start);
  if (!end || skip_json_space(piece, *end) != piece.size()) return std::nullopt;
  PaddedCopy copy;
  EnvelopeParts parts;
  if (read_envelope(copy.hold(piece.substr(start, *end - start)), false, parts) != Outcome::Valid) {
    return std::nullopt;
  }
  return WsEnvelope{.type = std::move(parts.type),
                    .account_text = std::move(parts.account_text),
                    .body = std::string(parts.body ? parts.body->text : null_body().text)};
}

WsMessage dispatch_message(const WsEnvelope& envelope) {
  const std::string_view text = envelope.body;
  const auto end = json_value_end(text, 0);
  if (!end || skip_json_space(text, *end) != text.size())
    return dispatch_body(envelope.type, envelope.account_text, null_body());
  PaddedCopy copy;
  return dispatch_body(envelope.type, envelope.account_text, copy.hold(text));
}

void decode_messages(std::span<const std::string_view> envelopes, std::vector<WsMessage>& out) {
  // One array for all envelopes spares the JSON reader a start per envelope.
  // Those it does not get to, as when it refuses the array for invalid UTF-8
  // in one envelope, are read alone.
  thread_local PaddedCopy buffer;
  thread_local std::vector<PaddedJson> parts;
  const PaddedJson list = buffer.hold_list(envelopes, parts);
  for (std::size_t read = decode_list(list, parts, out); read < parts.size(); ++read) decode_alone(parts[read], out);
}

std::vector<BrokerEvent> message_events(WsMessage message) {
  std::vector<BrokerEvent> out;
  const auto price_updates = [&out](std::vector<Quote>& quotes) {
    out.reserve(quotes.size());
    for (auto& quote : quotes) out.emplace_back(events::PriceUpdate{std::move(quote)});
  };
  std::visit(Overloaded{
                 [&](AccountsMessage& m) {
                   out.push_back(events::Accounts{std::move(m.accounts), std::move(m.current)});
                 },
                 [&](AccountSwitchedMessage& m) { out.push_back(events::AccountSwitched{std::move(m.account_id)}); },
                 [&](MetricsMessage& m) {
                   out.push_back(events::AccountMetrics{m.metrics, std::move(m.account_id)});
                 },
                 [&](OrdersMessage& m) {
                   out.push_back(events::Orders{std::move(m.account_id), std::move(m.orders)});
                 },
                 [&](PositionsMessage& m) {
                   out.push_back(events::Positions{std::move(m.account_id), std::move(m.positions)});
                 },
                 [&](QuotesMessage& m) { price_updates(m.quotes); },
                 [&](TradesMessage& m) { price_updates(m.quotes); },
                 [&](SummariesMessage&) {},
                 [&](LocateDestinationsMessage& m) {
                   out.push_back(events::ShortLocateDestinations{std::move(m.destinations)});
                 },
                 [&](LocateOrdersMessage& m) {
                   for (auto& locate : m.locates) out.push_back(events::ShortLocateUpdate{std::move(locate)});
                 },
                 [&](LocateUpdateMessage& m) { out.push_back(events::ShortLocateUpdate{std::move(m.locate)}); },
                 [&](InstrumentsMessage& m) { out.push_back(events::Instruments{std::move(m.instruments)}); },
                 [&](DefaultRoutesMessage& m) { out.push_back(events::DefaultRoutes{std::move(m.routes)}); },
                 [&](UserSettingsMessage& m) { out.push_back(events::UserSettings{std::move(m.settings)}); },
                 [&](LadderMessage& m) {
                   for (auto& book : m.books) {
                     if (auto depth = depth_from_book(std::move(book))) out.push_back(events::Depth{std::move(*depth)});
                   }
                 },
                 [&](TimeAndSaleMessage& m) {
                   for (auto& print : m.prints) out.push_back(events::TimeAndSale{std::move(print)});
                 },
                 [&](TradeLogMessage& m) {
                   for (auto& rejection : m.rejections) out.push_back(std::move(rejection));
                 },
                 [&](Unhandled&) {},
             },
             message);
  return out;
}

}  // namespace vellomar::dxtrade
