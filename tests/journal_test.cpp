/*
 * Checks the trading journal from log to output: orders pass through the real logger into a
 * database file, read_journal turns it into days of rows, and formatters turn days into a table,
 * CSV or JSON. The helpers order and fill build input, write_log stores it, and read_ok and
 * summary bring the journal back as lines of text. A log must be complete before its rows are
 * compared, so write_log stops the logger and waits; one test reads during the writing on purpose.
 * The date parsers and formatters are tested without a log, on literal texts and on the days from
 * two_days.
 */
#include "journal.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal_format.h"
#include "journal_time.h"
#include "order_log.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LocalZone;
using testing::TempDir;

// New York's rules without the time-zone database: UTC-5 until 8 March 2026.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Sets the fields that identify an order and decide which of its states is the latest. Order id
// and chain id start out equal, and id is copied into the first before it is moved into the
// second.
Order order(std::string id, std::optional<std::int64_t> version, std::string status) {
  Order o;
  o.orderId = id;
  o.orderChainId = std::move(id);
  o.version = version;
  o.status = std::move(status);
  return o;
}

// A final fill that opens or closes a position.
Order fill(std::string id, std::string effect, std::string side, double quantity, double price, std::string time,
           std::string instrument = "AAPL") {
  Order o = order(std::move(id), 3, "FILLED");
  o.instrument = instrument;
  o.side = std::move(side);
  o.type = "LIMIT";
  o.finalStatus = true;
  o.quantity = quantity;
  o.limitPrice = price;
  // Limit and fill price start out equal, so a test that must tell the two columns apart changes
  // one of them.
  o.averagePrice = price;
  o.filledQuantity = quantity;
  o.transactionTime = std::move(time);
  o.legs = std::vector<OrderLeg>{{.instrument = std::move(instrument), .positionEffect = std::move(effect)}};
  return o;
}

// Writes the messages through the real logger and waits until they are in.
void write_log(const fs::path& log, const std::vector<OrderLogEntry>& messages) {
  auto logger = OrderLogger::start(log);
  ASSERT_TRUE(logger.has_value()) << logger.error().display();
  for (const OrderLogEntry& message : messages) logger->log(message.account_id, message.orders);
  logger->stop();
  ASSERT_TRUE(logger->wait_for(10s)) << "the logger did not end";
}

// Returns a value, so it can't use ASSERT. On an error the test is marked failed and an empty
// journal comes back, which lets the caller's comparison run; error() is evaluated just when the
// check fails.
std::vector<JournalDay> read_ok(const fs::path& log, const JournalFilter& filter = {}) {
  auto days = read_journal(log, filter);
  EXPECT_TRUE(days.has_value()) << days.error().display();
  return days.value_or(std::vector<JournalDay>{});
}

// One line per day and per row, so a failure shows the whole journal.
std::vector<std::string> summary(const std::vector<JournalDay>& days) {
  std::vector<std::string> lines;
  for (const JournalDay& day : days) {
    lines.push_back(fmt::format("{} total {:+.2f}", date_text(day.day), day.total));
    for (const JournalRow& row : day.rows) {
      // A missing account or status prints as a dash, but a missing P&L prints nothing. That keeps
      // an order that closed nothing apart from one that closed at +0.00.
      lines.push_back(fmt::format("  {} {} {} {}{}", row.time, row.account.value_or("-"), row.key,
                                  row.order.status.value_or("-"),
                                  row.realized_pnl ? fmt::format(" {:+.2f}", *row.realized_pnl) : ""));
    }
  }
  return lines;
}

year_month_day march(unsigned d) { return year(2026) / 3 / d; }

// ---- filters, P&L and day totals -------------------------------------------

// In New York: o2 fills on 3 March in UTC but late on 2 March locally; o3
// closes the rest of o1's lot a day later; ACC-2 has no lot of its own.
std::vector<OrderLogEntry> trading_days() {
  // Lots match within one account. o1 buys 100 at 10.00, so o2 makes 60 × 0.50 = +30.00 and o3
  // loses 40 × 0.50 = -20.00. b1 sells the same symbol in ACC-2 but finds no opening fill there,
  // so it has no P&L.
  return {{"ACC-1",
           {fill("o1", "OPENING", "BUY", 100, 10.00, "2026-03-02T14:30:00Z"),
            fill("o2", "CLOSING", "SELL", 60, 10.50, "2026-03-03T04:30:00Z"),
            fill("o3", "CLOSING", "SELL", 40, 9.50, "2026-03-03T15:00:00.250Z"),
            fill("o4", "OPENING", "BUY", 5, 400.00, "2026-03-04T15:00:00Z", "MSFT")}},
          {"ACC-2", {fill("b1", "CLOSING", "SELL", 10, 11.00, "2026-03-03T16:00:00Z")}}};
}

struct FilterCase {
  std::string name;
  JournalFilter filter;
  std::vector<std::string> journal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when it fails. The
// names hold spaces and commas, so they couldn't serve as test name suffixes.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class JournalFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(JournalFilters, PickRowsAfterPnlOverTheWholeAccount) {
  // Must be set before the journal is read: it moves o2 from 3 March UTC to 23:30 on 2 March.
  const LocalZone zone(kNewYork);
  const TempDir dir;
  write_log(dir / "orders.db", trading_days());
  EXPECT_EQ(summary(read_ok(dir / "orders.db", GetParam().filter)), GetParam().journal);
}

const std::string kDay2 = "2026-03-02 total +30.00";
const std::string kO1 = "  2026-03-02 09:30:00 ACC-1 o1 FILLED";
const std::string kO2 = "  2026-03-02 23:30:00 ACC-1 o2 FILLED +30.00";
const std::string kDay3 = "2026-03-03 total -20.00";
const std::string kO3 = "  2026-03-03 10:00:00 ACC-1 o3 FILLED -20.00";
const std::string kB1 = "  2026-03-03 11:00:00 ACC-2 b1 FILLED";
const std::string kDay4 = "2026-03-04 total +0.00";
const std::string kO4 = "  2026-03-04 10:00:00 ACC-1 o4 FILLED";

// Both ends of a range are inclusive. The filter picks rows after P&L is worked out: 3 March alone
// still shows o3 at -20.00 although its lot opened on 2 March. Day totals add up the rows that
// remain, so ACC-2 alone turns the -20.00 of that day into +0.00. A day without remaining rows
// disappears, and an account prefix or a lower-case symbol matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalFilters,
    ::testing::Values(
        FilterCase{"everything", {}, {kDay2, kO1, kO2, kDay3, kO3, kB1, kDay4, kO4}},
        FilterCase{"one local day", {.from = march(2), .to = march(2)}, {kDay2, kO1, kO2}},
        FilterCase{"lot opened before the range", {.from = march(3), .to = march(3)}, {kDay3, kO3, kB1}},
        FilterCase{"from only", {.from = march(3)}, {kDay3, kO3, kB1, kDay4, kO4}},
        FilterCase{"to only", {.to = march(2)}, {kDay2, kO1, kO2}},
        FilterCase{"range past the log", {.from = march(5)}, {}},
        FilterCase{"account", {.account = "ACC-2"}, {"2026-03-03 total +0.00", kB1}},
        FilterCase{"symbol", {.symbol = "MSFT"}, {kDay4, kO4}},
        FilterCase{"account, symbol and range", {.from = march(3), .account = "ACC-1", .symbol = "AAPL"}, {kDay3, kO3}},
        FilterCase{"account is exact", {.account = "ACC"}, {}}, FilterCase{"symbol is exact", {.symbol = "aapl"}, {}}));

TEST(Journal, ShowsTheLatestStateOfEachOrder) {
  const LocalZone zone("UTC0");
  const TempDir dir;
  Order working = order("x1", 1, "WORKING");
  Order filled = order("x1", 2, "FILLED");
  Order submitted = order("y1", std::nullopt, "Submitted");  // no versions: the last one logged
  Order done = order("y1", std::nullopt, "Filled");
  Order chained = order("z1", 1, "WORKING");
  chained.orderChainId = "";  // an empty chain id: the order id is the key
  // With both ids empty there is no key to list the order under, so the expected journal has no
  // row for it.
  Order keyless = order("", 1, "FILLED");
  for (Order* o : {&working, &filled, &submitted, &done, &chained, &keyless}) {
    o->transactionTime = "2026-03-02T10:00:00Z";
  }
  // The older version of x1 arrives again last (a refresh); it is still older.
  write_log(dir / "orders.db",
            {{"ACC-1", {working, filled, submitted}}, {"ACC-1", {done, chained, keyless}}, {"ACC-1", {working}}});

  EXPECT_THAT(summary(read_ok(dir / "orders.db")),
              ElementsAre("2026-03-02 total +0.00", "  2026-03-02 10:00:00 ACC-1 x1 FILLED",
                          "  2026-03-02 10:00:00 ACC-1 y1 Filled", "  2026-03-02 10:00:00 ACC-1 z1 WORKING"));
}

TEST(Journal, RowsCarryTheLoggedColumnsAndLegs) {
  const LocalZone zone("UTC0");
  const TempDir dir;
  Order o = fill("o1", "OPENING", "BUY", 100, 10.25, "2026-03-02T14:30:00Z");
  // Differs from the fill price of 10.25, so swapped columns would fail the checks below.
  o.limitPrice = 10.5;
  o.tif = "DAY";
  write_log(dir / "orders.db", {{"ACC-1", {o}}});

  const auto days = read_ok(dir / "orders.db");
  ASSERT_EQ(days.size(), 1u);
  ASSERT_EQ(days[0].rows.size(), 1u);
  const Order& read = days[0].rows[0].order;
  EXPECT_EQ(read.instrument, "AAPL");
  EXPECT_EQ(read.side, "BUY");
  EXPECT_EQ(read.type, "LIMIT");
  EXPECT_EQ(read.quantity, 100);
  EXPECT_EQ(read.limitPrice, 10.5);
  EXPECT_EQ(read.averagePrice, 10.25);
  EXPECT_EQ(read.filledQuantity, 100);
  EXPECT_EQ(read.finalStatus, true);
  EXPECT_EQ(read.tif, "DAY");
  ASSERT_TRUE(read.legs.has_value());
  ASSERT_EQ(read.legs->size(), 1u);
  EXPECT_EQ(read.legs->front().positionEffect, "OPENING");
}

TEST(Journal, OrderTimeFallsBackToIssueTimeThenTheLoggingTime) {
  const LocalZone zone("UTC0");
  const TempDir dir;
  Order issued = order("i1", 1, "WORKING");
  // A day far in the past puts this order into days[0], ahead of the one placed at its logging
  // time.
  issued.issueTime = "2001-03-02T08:00:00Z";
  Order unreadable = order("u1", 1, "WORKING");
  unreadable.transactionTime = "yesterday";
  // Row times have whole seconds. Without rounding down, an order logged at 10:00:00.7 would read
  // back as 10:00:00 and seem earlier than a start taken at 10:00:00.5.
  const auto before = floor<seconds>(system_clock::now());
  write_log(dir / "orders.db", {{"ACC-1", {issued, unreadable}}});
  const auto after = system_clock::now();

  const auto days = read_ok(dir / "orders.db");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].rows.at(0).time, "2001-03-02 08:00:00");
  // u1 is placed at its logging time (UTC here, so the text reads back as UTC).
  ASSERT_EQ(days[1].rows.size(), 1u);
  std::tm logged{};
  ASSERT_EQ(std::sscanf(days[1].rows[0].time.c_str(), "%d-%d-%d %d:%d:%d", &logged.tm_year, &logged.tm_mon,
                        &logged.tm_mday, &logged.tm_hour, &logged.tm_min, &logged.tm_sec),
            6);
  // std::tm counts years from 1900 and months from 0; timegm then reads the fields as UTC whatever
  // the local zone.
  logged.tm_year -= 1900;
  logged.tm_mon -= 1;
  const auto at = system_clock::from_time_t(timegm(&logged));
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

// ---- the log file itself -----------------------------------------------------

TEST(Journal, MissingLogIsEmptyAndNotCreated) {
  const TempDir dir;
  const fs::path log = dir / "nowhere" / "orders.db";
  auto days = read_journal(log, {});
  ASSERT_TRUE(days.has_value()) << days.error().display();
  EXPECT_TRUE(days->empty());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A file of zero bytes is a valid SQLite database without tables, so it reads as a log with no
// orders yet and not as an error.
TEST(Journal, LogWithoutTheOrdersTableYetIsEmpty) {
  const TempDir dir;
  auto days = read_journal(dir.write("orders.db", ""), {});
  ASSERT_TRUE(days.has_value()) << days.error().display();
  EXPECT_TRUE(days->empty());
}

TEST(Journal, CorruptLogIsAnErrorNamingTheFile) {
  const TempDir dir;
  // The first file has no SQLite signature. The second has the right 16 bytes and then junk, so
  // the signature alone doesn't give it away; its NUL is appended separately because a literal
  // would end there.
  for (const std::string& bytes : {std::string("this is not a database, only text\n"),
                                   std::string("SQLite format 3") + std::string(1, '\0') + std::string(200, 'x')}) {
    const fs::path log = dir.write("orders.db", bytes);
    auto days = read_journal(log, {});
    ASSERT_FALSE(days.has_value()) << bytes;
    EXPECT_THAT(days.error().text(), HasSubstr(log.string()));
    EXPECT_EQ(TempDir::read(log), bytes) << "the journal changed the file";
  }
}

TEST(Journal, ReadingLeavesTheLogUntouched) {
  const LocalZone zone(kNewYork);
  const TempDir dir;
  const fs::path log = dir / "orders.db";
  write_log(log, trading_days());
  const std::string before = TempDir::read(log);
  const auto modified = fs::last_write_time(log);
  EXPECT_FALSE(read_ok(log).empty());
  EXPECT_EQ(TempDir::read(log), before);
  EXPECT_EQ(fs::last_write_time(log), modified);
}

// The program logs while the journal reads: every read succeeds and sees
// whole messages (one commit each), never going back to an older one.
TEST(Journal, ReadsALogBeingWrittenByTheLogger) {
  const LocalZone zone("UTC0");
  const TempDir dir;
  const fs::path log = dir / "orders.db";
  constexpr int kMessages = 150;
  constexpr int kOrdersPerMessage = 20;
  auto logger = OrderLogger::start(log);
  ASSERT_TRUE(logger.has_value()) << logger.error().display();

  // Declared after logger, which it uses by reference: when a failed ASSERT leaves the test early,
  // the thread is joined before the logger is destroyed.
  std::jthread sender([&logger] {
    for (int version = 1; version <= kMessages; ++version) {
      std::vector<Order> orders;
      for (int i = 0; i < kOrdersPerMessage; ++i) {
        Order o = order(fmt::format("w{}", i), version, "WORKING");
        // Repeats the version in a second column, so a row put together from two commits shows up.
        o.quantity = version;
        o.transactionTime = "2026-03-02T10:00:00Z";
        orders.push_back(std::move(o));
      }
      logger->log("ACC-1", std::move(orders));
      std::this_thread::sleep_for(1ms);
    }
  });

  int reads = 0;
  std::int64_t newest = 0;
  const auto deadline = steady_clock::now() + 60s;
  while (newest < kMessages && steady_clock::now() < deadline) {
    auto days = read_journal(log, {});
    ++reads;
    ASSERT_TRUE(days.has_value()) << "read " << reads << ": " << days.error().display();
    // Until the first commit there may be no file, table or row; that reads as an empty journal.
    if (days->empty()) continue;
    ASSERT_EQ(days->size(), 1u);
    const std::vector<JournalRow>& rows = days->front().rows;
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrdersPerMessage)) << "read " << reads;
    const std::int64_t version = rows.front().order.version.value_or(0);
    for (const JournalRow& row : rows) {
      ASSERT_EQ(row.order.version, version) << "read " << reads << " mixes two commits";
      ASSERT_EQ(row.order.quantity, static_cast<double>(version));
    }
    // Equal is allowed, since two reads may happen between the same two commits.
    ASSERT_GE(version, newest) << "read " << reads << " went back";
    newest = version;
  }
  EXPECT_EQ(newest, kMessages) << "after " << reads << " reads";
  // Sending must be over before stop, or the thread could still log to a stopped logger.
  sender.join();
  logger->stop();
  EXPECT_TRUE(logger->wait_for(10s));
}

// ---- dates and times -------------------------------------------------------

TEST(JournalTime, CalendarDays) {
  EXPECT_EQ(parse_journal_date("2026-03-02"), march(2));
  EXPECT_EQ(parse_journal_date("2024-02-29"), year(2024) / 2 / 29);
  // The form is exactly four, two and two digits with hyphens, and the day must exist: 2024 is a
  // leap year, 2025 is not. Signs, spaces and trailing text are refused rather than skipped.
  for (const char* bad :
       {"2026-02-30", "2025-02-29", "2026-13-01", "2026-00-10", "2026-03-00", "2026-3-02", "20260302", "2026-03-02x",
        " 2026-03-02", "2026/03/02", "", "yesterday", "2026-03--2", "-026-03-02", "2026-03-02T10:00:00Z"}) {
    EXPECT_EQ(parse_journal_date(bad), std::nullopt) << bad;
  }
}

TEST(JournalTime, LogTimesReadAsInstants) {
  const sys_seconds at = sys_days(march(2)) + 14h + 3min + 7s;
  struct Case {
    const char* text;
    std::optional<sys_seconds> when;
  };
  // A time without a zone counts as UTC and a fraction is dropped. Offsets are subtracted:
  // 09:03:07-05:00 is 14:03:07 UTC, 19:33:07+0530 loses 5 h 30 min, and 00:03:07+10 on 3 March
  // falls back to 2 March. Refused are a point without digits, hour 24, missing seconds, an offset
  // of one digit and other trailing text.
  for (const Case& c : std::vector<Case>{{"2026-03-02T14:03:07Z", at},
                                         {"2026-03-02T14:03:07.123Z", at},
                                         {"2026-03-02T14:03:07", at},
                                         {"2026-03-02 14:03:07", at},
                                         {"2026-03-02T09:03:07-05:00", at},
                                         {"2026-03-02T19:33:07+0530", at},
                                         {"2026-03-03T00:03:07+10", at},
                                         {"2026-03-02T14:03:07.Z", std::nullopt},
                                         {"2026-03-02T24:00:00Z", std::nullopt},
                                         {"2026-02-30T10:00:00Z", std::nullopt},
                                         {"2026-03-02T14:03Z", std::nullopt},
                                         {"2026-03-02T14:03:07 UTC", std::nullopt},
                                         {"2026-03-02T14:03:07+5", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parse_log_time(c.text), c.when) << c.text;
  }
}

// ---- formats -------------------------------------------------------------

std::vector<JournalDay> two_days() {
  // Built by hand, without a log or P&L calculation, so a formatter failure can't come from the
  // reader. The order's own time stays empty because the formats show the row's time.
  JournalRow r1{"2026-03-02 09:30:00", "ACC-1", "o1", fill("o1", "OPENING", "BUY", 100, 10, ""), std::nullopt};
  // The negative quantity shows how formats treat the sign: the table prints 60.0, CSV and JSON
  // keep -60. fill also copies it into filledQuantity, which the next line sets back.
  JournalRow r2{"2026-03-02 23:30:00", "ACC-1", "o2", fill("o2", "CLOSING", "SELL", -60, 10.5, ""), 30.0};
  r2.order.filledQuantity = 60;
  JournalRow r3{"2026-03-03 10:00:00", std::nullopt, "o3", fill("o3", "CLOSING", "SELL", 40, 9.5, "", "MSFT"), -20.0};
  r3.order.type = "MARKET";
  r3.order.limitPrice.reset();
  r3.order.filledQuantity.reset();
  return {{march(2), {r1, r2}, 30.0}, {march(3), {r3}, -20.0}};
}

TEST(JournalFormat, TableAlignsColumnsAndTotalsEachDay) {
  // Each total ends where the P&L column ends.
  const std::string march_2_total = "Day total 2026-03-02" + std::string(76, ' ') + "+30.00\n";
  // 20 characters of label, 76 spaces and 6 of amount make 102, the width of the header line.
  const std::string march_3_total = "Day total 2026-03-03" + std::string(76, ' ') + "-20.00\n";
  const std::string march_2 =
      "2026-03-02 09:30:00  ACC-1    o1     AAPL    BUY   LIMIT   100.0  10.00  10.00   100.0  FILLED\n"
      "2026-03-02 23:30:00  ACC-1    o2     AAPL    SELL  LIMIT    60.0  10.50  10.50    60.0  FILLED  +30.00\n";
  const std::string march_3 =
      "2026-03-03 10:00:00  ?        o3     MSFT    SELL  MARKET   40.0     --   9.50      --  FILLED  -20.00\n";
  // An unknown account prints as a question mark and a missing number as two hyphens, while a
  // missing P&L leaves the line without trailing spaces. A blank line stands between days but not
  // after the last.
  EXPECT_EQ(journal_table(two_days()),
            "Time                 Account  Order  Symbol  Side  Type      Qty  Limit   Fill  Filled  Status     P&L\n" +
                march_2 + march_2_total + "\n" + march_3 + march_3_total);
}

TEST(JournalFormat, CsvHasOneRecordPerOrderAndTheDayTotalOnEachDaysLast) {
  // Missing values are empty fields. The day total sits on the day's last record alone, so adding
  // up the column doesn't count a day twice; o1 therefore ends in two empty fields.
  EXPECT_EQ(journal_csv(two_days()),
            "time,account,order,symbol,side,type,quantity,limit_price,fill_price,filled_quantity,status,"
            "realized_pnl,day_total\r\n"
            "2026-03-02 09:30:00,ACC-1,o1,AAPL,BUY,LIMIT,100,10,10,100,FILLED,,\r\n"
            "2026-03-02 23:30:00,ACC-1,o2,AAPL,SELL,LIMIT,-60,10.5,10.5,60,FILLED,30.00,30.00\r\n"
            "2026-03-03 10:00:00,,o3,MSFT,SELL,MARKET,40,,9.5,,FILLED,-20.00,-20.00\r\n");
}

TEST(JournalFormat, CsvQuotesFieldsThatNeedIt) {
  struct Case {
    const char* account;
    const char* field;
  };
  for (const Case& c : std::vector<Case>{{"ACC-1", "ACC-1"},
                                         {"A,1", "\"A,1\""},
                                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                         {"two\nlines", "\"two\nlines\""},
                                         {"carriage\rreturn", "\"carriage\rreturn\""},
                                         {"", ""}}) {
    std::vector<JournalDay> days = two_days();
    days.resize(1);
    days[0].rows.resize(1);
    days[0].rows[0].account = c.account;
    const std::string csv = journal_csv(days);
    // Starting at the line break pins the account field to its place in the first record. A quote
    // inside a field is doubled and the field wrapped in quotes.
    EXPECT_THAT(csv, HasSubstr(fmt::format("\r\n2026-03-02 09:30:00,{},o1,AAPL,", c.field))) << csv;
  }
}

TEST(JournalFormat, JsonIsAnArrayOfDaysWithTypedValues) {
  std::vector<JournalDay> days = two_days();
  // The sum is 0.30000000000000004 as a double, so the exact comparison with 0.3 holds only if the
  // output is rounded.
  days[0].rows[1].realized_pnl = 0.1 + 0.2;  // to the cent: 0.3
  days[0].total = 0.1 + 0.2;
  const nlohmann::json json = nlohmann::json::parse(journal_json(days));
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["date"], "2026-03-02");
  EXPECT_TRUE(json[0]["day_total"].is_number());
  EXPECT_EQ(json[0]["day_total"].get<double>(), 0.3);
  const nlohmann::json& o1 = json[0]["orders"][0];
  EXPECT_EQ(o1["time"], "2026-03-02 09:30:00");
  EXPECT_EQ(o1["account"], "ACC-1");
  EXPECT_EQ(o1["order"], "o1");
  EXPECT_EQ(o1["symbol"], "AAPL");
  EXPECT_EQ(o1["side"], "BUY");
  EXPECT_EQ(o1["type"], "LIMIT");
  EXPECT_EQ(o1["status"], "FILLED");
  EXPECT_TRUE(o1["quantity"].is_number());
  EXPECT_EQ(o1["quantity"].get<double>(), 100);
  EXPECT_EQ(o1["limit_price"].get<double>(), 10);
  EXPECT_EQ(o1["fill_price"].get<double>(), 10);
  EXPECT_EQ(o1["filled_quantity"].get<double>(), 100);
  EXPECT_TRUE(o1["realized_pnl"].is_null());
  EXPECT_EQ(json[0]["orders"][1]["quantity"].get<double>(), -60);
  EXPECT_EQ(json[0]["orders"][1]["realized_pnl"].get<double>(), 0.3);
  const nlohmann::json& o3 = json[1]["orders"][0];
  EXPECT_TRUE(o3["account"].is_null());
  EXPECT_TRUE(o3["limit_price"].is_null());
  EXPECT_TRUE(o3["filled_quantity"].is_null());
  EXPECT_EQ(o3["realized_pnl"].get<double>(), -20);
  EXPECT_EQ(json[1]["day_total"].get<double>(), -20);
}

TEST(JournalFormat, EmptyJournal) {
  // Without rows each column is as wide as its title, and the header still appears in table and
  // CSV.
  EXPECT_EQ(journal_table({}), "Time  Account  Order  Symbol  Side  Type  Qty  Limit  Fill  Filled  Status  P&L\n");
  EXPECT_EQ(journal_csv({}),
            "time,account,order,symbol,side,type,quantity,limit_price,fill_price,filled_quantity,status,"
            "realized_pnl,day_total\r\n");
  EXPECT_EQ(journal_json({}), "[]\n");
}

}  // namespace
}  // namespace vellomar
