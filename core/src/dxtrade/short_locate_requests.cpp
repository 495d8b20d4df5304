/*
 * Builds the URL of each short-locate operation, posts it through the Session and sorts the answer
 * into success or an Http error. The three public requests differ only in path and parameters and
 * meet in send_short_locate(), which passes a non-error status to sls_success() and the rest
 * through sls_failure_body() and locate_rejection(). Both ways merge the answer's cookies into the
 * jar before the body is read.
 */
#include "dxtrade/short_locate_requests.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "diagnostics.h"
#include "dxtrade/url_query.h"

namespace vellomar::dxtrade {

namespace {

using nlohmann::json;

enum class LocateOp { Issue, Accept, Decline };

std::string_view op_word(LocateOp op) {
  switch (op) {
    case LocateOp::Issue: return "issue";
    case LocateOp::Accept: return "accept";
    case LocateOp::Decline: return "decline";
  }
  return "";
}

std::string account_query(const Session& session) { return query_value(session.current_account().value_or("")); }

// A body that did not arrive whole counts as empty, so no reason is read from a fragment. The view
// points into the response, which must outlive it.
std::string_view readable_body(const HttpResponse& response) {
  return response.body_error ? std::string_view() : std::string_view(response.body);
}

// The member's text when the body is a JSON object holding it as a string.
std::optional<std::string> string_member(const json& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  const auto member = body.find(name);
  if (member == body.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

std::optional<std::string> locate_refusal(std::string_view body) {
  // With exceptions off, text that is not JSON gives a discarded value. That is no object, so
  // string_member() finds nothing and an empty or HTML body counts as no refusal.
  const json answer = json::parse(body, nullptr, false);
  const auto status = string_member(answer, "status");
  // A missing status is an empty optional, which differs from both words and so returns here. The
  // match is exact: "failed" in lower case is no refusal.
  if (status != "FAILED" && status != "ERROR") return std::nullopt;
  return string_member(answer, "message").value_or("unknown error");
}

std::optional<std::string> locate_rejection(std::string_view body) {
  const json answer = json::parse(body, nullptr, false);
  // The order matters: "error" is read only when "message" is missing, empty or not a string.
  // {"message":"","error":"No shares"} gives "REJECTED: No shares".
  for (const std::string_view name : {"message", "error"}) {
    const auto text = string_member(answer, name);
    if (text && !text->empty()) return fmt::format("REJECTED: {}", *text);
  }
  return std::nullopt;
}

namespace {

Result<void> sls_success(const Session& session, LocateOp op, const HttpResponse& response) {
  const auto set_cookies = response.set_cookies();
  // Merged before the refusal check, so a refused request still updates the cookies that the next
  // one sends.
  session.cookies().merge_set_cookies(set_cookies);
  if (op == LocateOp::Issue && !set_cookies.empty()) {
    log_line(fmt::format("[sls] issue Set-Cookie received: {} cookies updated", set_cookies.size()));
  }
  const std::string_view body = readable_body(response);
  // The precision in the format cuts the logged body to 500 characters; the check below reads it
  // in full.
  log_line(fmt::format("[sls] {} response ({}): {:.500}", op_word(op), response.status, body));
  const auto rejection = locate_refusal(body);
  if (!rejection) return {};
  if (op == LocateOp::Issue) log_line(fmt::format("[sls] issue REJECTED by server: {}", *rejection));
  return fail(Error::http(fmt::format("Short locate {} rejected: {}", op_word(op), *rejection)));
}

// The body of a failed request (empty without an answer), after taking the
// answer's cookies and logging what came.
std::string sls_failure_body(const Session& session, const Result<HttpResponse>& response,
                             std::string_view error_text) {
  if (!response) {
    log_line(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", error_text));
    // An empty body makes locate_rejection() find nothing, so the caller reports the transport
    // error's own text.
    return {};
  }
  session.cookies().merge_set_cookies(response->set_cookies());
  const std::string body(readable_body(*response));
  log_line(fmt::format("[sls] HTTP {} response body: {:.500}", response->status, body));
  return body;
}

Result<void> send_short_locate(const Session& session, LocateOp op, const std::string& url) {
  log_line(fmt::format("[sls] POST {} ({})", url, op_word(op)));
  log_line(fmt::format("[sls] Cookie keys: {} (len={})", session.cookies().names(),
                       session.cookies().cookie_header().size()));
  // A failed Result means that no answer came; an error status still arrives as a response. The
  // two cases share the path below.
  const auto response = session.send("POST", url);
  if (response && !is_error_status(response->status)) return sls_success(session, op, *response);

  const std::string error_text = response ? error_status_text(*response) : response.error().text();
  const std::string body = sls_failure_body(session, response, error_text);
  log_line(fmt::format("[sls] {} FAILED: {} body={:.500}", op_word(op), error_text, body));
  // The platform's own reason wins over the general text. A 400 with the message "No inventory"
  // fails with "REJECTED: No inventory"; without a usable reason the error of an issue reads
  // "Short locate issue failed: HTTP 400 from" and the URL.
  if (auto rejection = locate_rejection(body)) return fail(Error::http(std::move(*rejection)));
  return fail(Error::http(fmt::format("Short locate {} failed: {}", op_word(op), error_text)));
}

}  // namespace

Result<void> request_short_locate(const Session& session, std::string_view symbol, std::int64_t quantity) {
  // The quantity goes in unencoded, as an integer prints only digits and perhaps a minus sign, all
  // unreserved.
  const std::string url = session.url(fmt::format("/api/shortlocate/issue?accountId={}&symbol={}&quantity={}",
                                                  account_query(session), query_value(symbol), quantity));
  return send_short_locate(session, LocateOp::Issue, url);
}

Result<void> accept_short_locate(const Session& session, std::string_view short_locate_order_id) {
  const std::string url = session.url(fmt::format("/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                                                  account_query(session), query_value(short_locate_order_id)));
  return send_short_locate(session, LocateOp::Accept, url);
}

Result<void> decline_short_locate(const Session& session, std::string_view locate_id) {
  const std::string url = session.url(fmt::format("/api/shortlocate/decline?accountId={}&locateId={}",
                                                  account_query(session), query_value(locate_id)));
  return send_short_locate(session, LocateOp::Decline, url);
}

}  // namespace vellomar::dxtrade
