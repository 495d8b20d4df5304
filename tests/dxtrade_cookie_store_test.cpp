// The HTTP agent's cookie store on its own, with the clock driven by the
// tests: which cookies it keeps, which a URL gets back, in which order, and
// when they expire.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/cookie_store.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using Clock = CookieStore::Clock;

// 2025-01-01 00:00:00 UTC; the Expires dates below are written against it.
const Clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1);

// One Set-Cookie value together with the URL of the request it answered. That URL supplies the
// default host and path and decides whether Secure is accepted.
struct Recorded {
  std::string url;
  std::string set_cookie;
};

// The recorded cookies are replayed in order, then the store is asked for the header it would send
// to url. An empty expected string means that no cookie is sent.
struct Case {
  std::string name;
  std::vector<Recorded> recorded;
  std::string url;
  std::string expected;
};

// Every case starts with an empty store, and recording and lookup share the instant kNow, so no
// cookie lapses through passing time and cases cannot affect each other.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    CookieStore store;
    for (const Recorded& r : c.recorded) store.record(r.url, r.set_cookie, kNow);
    EXPECT_EQ(store.header_for(c.url, kNow), c.expected) << c.name;
  }
}

TEST(CookieStore, HostOnlyAndDomainCookiesGoToTheHostsTheyMatch) {
  expect_cases({
      {"host-only to its host", {{"http://example.com/", "a=1"}}, "http://example.com/x", "a=1"},
      {"host-only not to a subdomain", {{"http://example.com/", "a=1"}}, "http://www.example.com/", ""},
      {"host names ignore letter case", {{"http://EXAMPLE.com/", "a=1"}}, "http://example.COM/", "a=1"},
      {"Domain reaches subdomains", {{"http://example.com/", "a=1; Domain=example.com"}}, "http://www.example.com/",
       "a=1"},
      {"Domain loses its dot and letter case",
       {{"http://www.example.com/", "a=1; domain=.EXAMPLE.com"}},
       "http://example.com/",
       "a=1"},
      {"Domain the host is not in is ignored",
       {{"http://example.com/", "a=1; Domain=other.com"}},
       "http://other.com/",
       ""},
      {"Domain must end at a dot of the host",
       {{"http://badexample.com/", "a=1; Domain=example.com"}},
       "http://example.com/",
       ""},
      {"Domain below the host is ignored",
       {{"http://example.com/", "a=1; Domain=www.example.com"}},
       "http://www.example.com/",
       ""},
      {"Domain not to a host that only ends the same",
       {{"http://example.com/", "a=1; Domain=example.com"}},
       "http://notexample.com/",
       ""},
      {"an empty Domain leaves the cookie host-only",
       {{"http://example.com/", "a=1; Domain="}},
       "http://www.example.com/",
       ""},
      {"an IP address matches only itself",
       {{"http://127.0.0.1/", "a=1; Domain=0.0.1"}},
       "http://127.0.0.1/",
       ""},
      {"an IP address as Domain of itself", {{"http://10.0.0.1/", "a=1; Domain=10.0.0.1"}}, "http://10.0.0.1/", "a=1"},
      {"ports do not separate cookies", {{"http://example.com:8080/", "a=1"}}, "https://example.com:9443/", "a=1"},
      {"an unparseable URL records nothing", {{"not a url", "a=1"}}, "http://example.com/", ""},
      {"an unparseable URL gets nothing", {{"http://example.com/", "a=1"}}, "example.com", ""},
  });
}

// The default path is the request path up to its last slash, so /docs/page gives /docs and /page
// gives /. A cookie path matches when it equals the request path or is followed there by a slash:
// /docs covers /docs and /docs/other but not /docsx. A cookie path that itself ends in a slash,
// like /api/, does not match plain /api.
TEST(CookieStore, PathsDefaultToTheRequestsDirectoryAndMatchWholeSegments) {
  expect_cases({
      {"default path covers its directory", {{"http://h.com/docs/page", "a=1"}}, "http://h.com/docs/other", "a=1"},
      {"default path covers the directory itself", {{"http://h.com/docs/page", "a=1"}}, "http://h.com/docs", "a=1"},
      {"default path not a longer segment", {{"http://h.com/docs/page", "a=1"}}, "http://h.com/docsx", ""},
      {"default path not the parent", {{"http://h.com/docs/page", "a=1"}}, "http://h.com/", ""},
      {"default path of a top-level page is /", {{"http://h.com/page", "a=1"}}, "http://h.com/other/x", "a=1"},
      {"the query is not looked at", {{"http://h.com/docs/page?to=/a/b", "a=1"}}, "http://h.com/docs/z", "a=1"},
      {"a Path without / means the default",
       {{"http://h.com/docs/page", "a=1; Path=api"}},
       "http://h.com/docs/x",
       "a=1"},
      {"Path=/api to /api", {{"http://h.com/", "a=1; Path=/api"}}, "http://h.com/api", "a=1"},
      {"Path=/api to /api/x", {{"http://h.com/", "a=1; Path=/api"}}, "http://h.com/api/x?q=1", "a=1"},
      {"Path=/api not to /apix", {{"http://h.com/", "a=1; Path=/api"}}, "http://h.com/apix", ""},
      {"Path=/api not to /", {{"http://h.com/", "a=1; Path=/api"}}, "http://h.com/", ""},
      {"Path=/api/ not to /api", {{"http://h.com/", "a=1; Path=/api/"}}, "http://h.com/api", ""},
      {"Path=/api/ to /api/x", {{"http://h.com/", "a=1; Path=/api/"}}, "http://h.com/api/x", "a=1"},
      {"the last Path counts", {{"http://h.com/", "a=1; Path=/x; PATH=/y"}}, "http://h.com/x", ""},
  });
}

// The scheme is checked twice, when a Secure cookie is recorded and when it is sent. The first
// case looks the cookie up over https, so an empty answer there proves that it was never stored.
TEST(CookieStore, SecureCookiesComeAndGoOnlyOverHttps) {
  expect_cases({
      {"Secure from http is ignored", {{"http://h.com/", "a=1; Secure"}}, "https://h.com/", ""},
      {"Secure from https goes to https", {{"https://h.com/", "a=1; Secure"}}, "https://h.com/", "a=1"},
      {"Secure is not sent over http", {{"https://h.com/", "a=1; secure"}}, "http://h.com/", ""},
      {"a plain cookie from https goes to http", {{"https://h.com/", "a=1"}}, "http://h.com/", "a=1"},
      {"HttpOnly changes nothing", {{"http://h.com/", "a=1; HttpOnly"}}, "http://h.com/", "a=1"},
  });
}

// The pair is split at the first "=", so "t=a=b" is the name t with the value a=b. In the control
// byte case the escape \x01 ends before "z" because z is not a hex digit. A digit or a letter from
// a to f in its place would be read into the escape.
TEST(CookieStore, NameValuePairsAreParsedOrTheCookieIgnored) {
  // One byte short of the limit, which counts name and value but not the "=". With the name "a"
  // that makes 1 + 4095 = 4096 bytes and is kept, and with "ab" it makes 4097 and is ignored.
  const std::string longest_value(CookieStore::kMaxCookieBytes - 1, 'v');
  expect_cases({
      {"no = is ignored", {{"http://h.com/", "novalue; Path=/"}}, "http://h.com/", ""},
      {"an empty name is ignored", {{"http://h.com/", " =v"}}, "http://h.com/", ""},
      {"spaces and tabs are trimmed", {{"http://h.com/", " a \t= b ; Path = /x "}}, "http://h.com/x", "a=b"},
      {"the value keeps later =", {{"http://h.com/", "t=a=b"}}, "http://h.com/", "t=a=b"},
      {"an empty value is kept", {{"http://h.com/", "e="}}, "http://h.com/", "e="},
      {"a control byte is ignored", {{"http://h.com/", "a=1\x01z"}}, "http://h.com/", ""},
      {"4096 bytes are kept", {{"http://h.com/", "a=" + longest_value}}, "http://h.com/", "a=" + longest_value},
      {"4097 bytes are ignored", {{"http://h.com/", "ab=" + longest_value}}, "http://h.com/", ""},
  });
}

// The pairs are joined by ";" without a space. Name, domain and path together identify a cookie,
// so a second x on the same path replaces the first and keeps its creation place, giving
// "x=3;y=2", while x on / and x on /a are both sent, the longer path first.
TEST(CookieStore, LongerPathsComeFirstThenEarlierCreation) {
  expect_cases({
      {"by path length",
       {{"http://h.com/a/b/c", "short=1; Path=/"},
        {"http://h.com/a/b/c", "long=2; Path=/a/b"},
        {"http://h.com/a/b/c", "mid=3; Path=/a"}},
       "http://h.com/a/b/c",
       "long=2;mid=3;short=1"},
      {"by creation, not by name", {{"http://h.com/", "b=1"}, {"http://h.com/", "a=2"}}, "http://h.com/", "b=1;a=2"},
      {"a replacement keeps its place",
       {{"http://h.com/", "x=1"}, {"http://h.com/", "y=2"}, {"http://h.com/", "x=3"}},
       "http://h.com/",
       "x=3;y=2"},
      {"one name on two paths is two cookies",
       {{"http://h.com/", "x=1; Path=/"}, {"http://h.com/", "x=2; Path=/a"}},
       "http://h.com/a",
       "x=2;x=1"},
      {"a Domain cookie replaces the host-only one of that host",
       {{"http://h.com/", "x=1"}, {"http://h.com/", "x=2; Domain=h.com"}},
       "http://h.com/",
       "x=2"},
  });
}

// Max-Age wins over Expires in whichever order they stand, and a value that cannot be parsed is
// treated as absent, as in "6O", which ends in a letter. Times too large for the clock must still
// lie in the future. Recording an already expired cookie deletes the stored one with the same
// name, domain and path, so Max-Age=0 on /x leaves the cookie on / alone.
TEST(CookieStore, CookiesExpireByMaxAgeOrExpires) {
  struct ExpiryCase {
    std::string name;
    std::vector<std::string> set_cookies;  // recorded in order at kNow
    // Added to kNow for the lookup alone. With 0s, a missing cookie was removed by the recording
    // itself and not by time passing.
    Clock::duration later;
    std::string expected;
  };
  const std::vector<ExpiryCase> cases = {
      {"a session cookie stays", {"a=1"}, 1000 * 24h, "a=1"},
      {"Max-Age keeps it until then", {"a=1; Max-Age=60"}, 59s, "a=1"},
      {"Max-Age ends it", {"a=1; Max-Age=60"}, 61s, ""},
      {"Expires keeps it until then", {"a=1; Expires=Wed, 01 Jan 2025 01:00:00 GMT"}, 59min, "a=1"},
      {"Expires ends it", {"a=1; Expires=Wed, 01 Jan 2025 01:00:00 GMT"}, 61min, ""},
      {"Max-Age wins over a later Expires", {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, 0s, "a=1"},
      {"Max-Age wins over an earlier Expires", {"a=1; Expires=Wed, 01 Jan 2025 01:00:00 GMT; Max-Age=60"}, 61s, ""},
      {"a malformed Max-Age is ignored", {"a=1; Max-Age=6O"}, 1000 * 24h, "a=1"},
      {"a malformed Expires is ignored", {"a=1; Expires=soon"}, 1000 * 24h, "a=1"},
      {"a huge Max-Age does not wrap into the past", {"a=1; Max-Age=99999999999999999999999"}, 24h, "a=1"},
      {"a far-off Expires does not wrap into the past", {"a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT"}, 24h, "a=1"},
      {"Max-Age=0 removes the cookie", {"a=1", "b=2", "a=1; Max-Age=0"}, 0s, "b=2"},
      {"a negative Max-Age removes the cookie", {"a=1", "a=x; Max-Age=-5"}, 0s, ""},
      {"a past Expires removes the cookie", {"a=1", "a=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, 0s, ""},
      {"an expired cookie of another path leaves this one", {"a=1", "a=1; Path=/x; Max-Age=0"}, 0s, "a=1"},
  };
  for (const ExpiryCase& c : cases) {
    CookieStore store;
    for (const std::string& set_cookie : c.set_cookies) store.record("http://h.com/", set_cookie, kNow);
    EXPECT_EQ(store.header_for("http://h.com/", kNow + c.later), c.expected) << c.name;
  }
}

// The lookup at 61 s has to erase the lapsed cookie and not just skip it. If it were only filtered
// out, the second lookup, back at kNow, would find it within its 60 seconds and answer "a=1;b=2".
TEST(CookieStore, AnExpiredCookieIsGoneEvenWhenTheClockGoesBack) {
  CookieStore store;
  store.record("http://h.com/", "a=1; Max-Age=60", kNow);
  store.record("http://h.com/", "b=2", kNow);
  EXPECT_EQ(store.header_for("http://h.com/", kNow + 61s), "b=2");
  EXPECT_EQ(store.header_for("http://h.com/", kNow), "b=2");
}

TEST(CookieStore, AFullStoreDropsTheOldestCookie) {
  CookieStore store;
  // The <= is intended: it records c0 up to c followed by kMaxCookies, one more than fits, so
  // exactly one cookie, c0, has to go.
  for (std::size_t i = 0; i <= CookieStore::kMaxCookies; ++i) {
    store.record("http://h.com/", "c" + std::to_string(i) + "=v", kNow);
  }
  const std::string header = store.header_for("http://h.com/", kNow);
  // A header of n cookies has n - 1 separators, hence the + 1. The cast avoids comparing
  // std::count's signed result with an unsigned constant.
  EXPECT_EQ(std::count(header.begin(), header.end(), ';') + 1, static_cast<long>(CookieStore::kMaxCookies));
  // The cookies share path and record time, so the header lists them in creation order and its two
  // ends show which were kept.
  EXPECT_TRUE(header.starts_with("c1=v;c2=v;")) << header.substr(0, 40);
  EXPECT_TRUE(header.ends_with(";c" + std::to_string(CookieStore::kMaxCookies) + "=v"));
}

TEST(CookieStore, AFullStoreDropsExpiredCookiesBeforeLiveOnes) {
  CookieStore store;
  store.record("http://h.com/", "keep=1", kNow);
  store.record("http://h.com/", "short=1; Max-Age=10", kNow);
  // Starts at 2 because "keep" and "short" already take two places. The store is then exactly
  // full, with nothing dropped yet.
  for (std::size_t i = 2; i < CookieStore::kMaxCookies; ++i) {
    store.record("http://h.com/", "c" + std::to_string(i) + "=v", kNow);
  }
  // At 20 s "short", which lasts 10 s, has lapsed, so its place goes to the new cookie. Dropping
  // purely by age would remove "keep", the oldest, instead.
  store.record("http://h.com/", "last=1", kNow + 20s);
  const std::string header = store.header_for("http://h.com/", kNow + 20s);
  EXPECT_TRUE(header.starts_with("keep=1;c2=v;")) << header.substr(0, 40);
  EXPECT_TRUE(header.ends_with(";last=1"));
}

}  // namespace
}  // namespace vellomar::dxtrade
