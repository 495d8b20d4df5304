// The parts of DXtrade's HTTP answers that the backend reads: the start
// page's CSRF token, Set-Cookie values (for the session's jar, and for the
// agent's store after a first line holding the requested URL), the
// symbol-search and instrument JSON answers, instrument ids, the login
// answer, the order pre-check's answer, the short-locate refusals, and the
// status and header lines. The first byte picks the reader, the rest is the
// answer (Set-Cookie values and header lines one a line).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/cookie_jar.h"
#include "dxtrade/cookie_store.h"
#include "dxtrade/login.h"
#include "dxtrade/market_requests.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/short_locate_requests.h"
#include "fuzz_check.h"

namespace {

using vellomar::fuzz::check;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  lines.emplace_back(text);
  return lines;
}

void read_cookies(std::string_view text) {
  const auto values = lines_of(text);
  vellomar::dxtrade::CookieMap once;
  vellomar::dxtrade::merge_set_cookies(once, values);
  auto twice = once;
  vellomar::dxtrade::merge_set_cookies(twice, values);
  check(twice == once, "the same Set-Cookie values merged again change nothing");
  check(vellomar::dxtrade::cookie_header(once).empty() == once.empty(), "every kept cookie is sent");
}

void store_cookies(std::string_view text) {
  const auto lines = lines_of(text);
  vellomar::dxtrade::CookieStore store;
  const auto now = vellomar::dxtrade::CookieStore::Clock::now();
  for (std::size_t i = 1; i < lines.size(); ++i) store.record(lines.front(), lines[i], now);
  (void)store.header_for(lines.front(), now);
}

void read_instrument_id(std::string_view text) {
  if (!vellomar::dxtrade::parse_instrument_id(text)) return;
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  check(!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos,
        "an instrument id is a sign and digits only");
}

void read_login_answer(std::string_view text) {
  const auto checked = vellomar::dxtrade::check_login_answer(text);
  check(!checked || text.find("true") != std::string_view::npos, "a successful login answer says true");
}

void read_locate_answers(std::string_view text) {
  const auto rejection = vellomar::dxtrade::locate_rejection(text);
  check(!rejection || rejection->starts_with("REJECTED: "), "a locate rejection says REJECTED");
  (void)vellomar::dxtrade::locate_refusal(text);
}

void read_header_lines(std::string_view text) {
  vellomar::dxtrade::HopResponse hop;
  for (const auto& line : lines_of(text)) vellomar::dxtrade::read_header_line(hop, line + "\r\n");
  for (const auto& [name, value] : hop.headers) {
    check(name.find(':') == std::string::npos, "a header name ends at the first colon");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      check(vellomar::dxtrade::extract_csrf_token(answer).find('"') == std::string::npos,
            "a CSRF token ends at its closing quote");
      break;
    case 1:
      read_cookies(answer);
      break;
    case 2:
      (void)vellomar::dxtrade::read_symbol_matches(answer);
      break;
    case 3:
      (void)vellomar::dxtrade::read_instrument(answer);
      break;
    case 4:
      read_instrument_id(answer);
      break;
    case 5:
      store_cookies(answer);
      break;
    case 6:
      read_login_answer(answer);
      break;
    case 7:
      check(vellomar::dxtrade::pre_check_line(answer).starts_with("[order] pre-check"), "a pre-check line is marked");
      break;
    case 8:
      read_locate_answers(answer);
      break;
    default:
      read_header_lines(answer);
      break;
  }
  return 0;
}
