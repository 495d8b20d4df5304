/*
 * Runs OrderLogger against real SQLite files in a temporary folder and reads the rows back over a
 * separate connection. Most tests hand batches to log_batches, which starts a logger, sends them,
 * stops it and waits for its thread, so that query sees a finished file. Tests of stopping,
 * dropping, concurrent use and the thread's name handle the logger themselves. Cells come back as
 * text or as an empty optional, which keeps NULL apart from an empty string.
 */
#include "order_log.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;
using namespace std::chrono_literals;

// Upper bound for each wait on the logger thread. A passing run goes on as soon as its condition
// holds, so the length only matters on failure.
constexpr auto kLimit = 10s;

// Reads rows back through the plain C API, independent of the code under test.
Rows query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  Rows rows;
  // Opening without SQLITE_OPEN_CREATE makes a missing database a test failure instead of an empty
  // new file. SQLite can hand out a handle even when opening fails, so that path closes it too.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);  // the logger may be writing at the same time
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // After a failed prepare stmt stays null: the loop is skipped, finalizing null does nothing,
    // and the caller gets no rows along with the recorded failure.
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // NULL has to be caught first, because sqlite3_column_text returns a null pointer for it and
      // a string cannot be built from that.
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        // SQLite converts numbers to text here, so a REAL 10 reads "10.0" and an INTEGER 3 reads
        // "3". The text is copied at once, since the pointer does not outlive the next step.
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

Order order(std::string id, std::optional<std::int64_t> version = std::nullopt) {
  Order o;
  o.orderId = std::move(id);
  o.version = version;
  return o;
}

// Starts a logger, sends the batches, stops it and waits for the thread.
void log_batches(const fs::path& db_path, const std::vector<OrderLogEntry>& batches) {
  auto logger = OrderLogger::start(db_path);
  // A failed ASSERT leaves only this helper; the calling test goes on and then fails on its own
  // queries.
  ASSERT_TRUE(logger.has_value()) << logger.error().display();
  for (const auto& batch : batches) logger->log(batch.account_id, batch.orders);
  // The wait must come after stop, because the thread keeps running until it is told to end.
  logger->stop();
  EXPECT_TRUE(logger->wait_for(kLimit)) << "the logger did not end after stop";
}

// Polls until the query gives `expected` or the time limit passes.
Rows query_until(const fs::path& db_path, const std::string& sql, const Rows& expected) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  Rows rows = query(db_path, sql);
  // On a timeout the last rows are returned as they are, so the caller's comparison shows how far
  // the logger got.
  while (rows != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    rows = query(db_path, sql);
  }
  return rows;
}

// Gives each test its own new folder and a database path in it. The file itself does not exist
// until a logger creates it.
class OrderLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "order_log_test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and afterwards pattern
    // holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = dir_ / "orders.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path db_;
};

TEST_F(OrderLogTest, ColumnsComeFromTheOrderAndTheMessageAccount) {
  Order o = order("O1", 3);
  // Differs from the batch's account "MSG" on purpose: the row must carry the account of the
  // message, not that of the order.
  o.account = "OWN";
  o.orderChainId = "CH1";
  o.instrument = "AAPL";
  o.side = "BUY";
  o.type = "LIMIT";
  o.status = "WORKING";
  o.finalStatus = false;
  o.quantity = 10.0;
  o.limitPrice = 150.25;
  o.averagePrice = 0.5;
  o.filledQuantity = 2.0;
  o.tif = "DAY";
  o.issueTime = "2024-03-05T14:00:00Z";
  o.transactionTime = "2024-03-05T14:00:01Z";
  OrderLeg leg;
  leg.instrument = "AAPL";
  leg.positionEffect = "OPENING";
  leg.quantity = 10.0;
  o.legs = std::vector<OrderLeg>{leg};
  log_batches(db_, {{"MSG", {o}}});

  // query turns every value into text, so typeof is what proves that version is stored as an
  // integer and quantity as a real.
  const Rows rows = query(db_,
                          "SELECT account_id, order_id, order_chain_id, version, typeof(version), instrument, "
                          "side, order_type, status, final_status, quantity, typeof(quantity), limit_price, "
                          "average_price, filled_quantity, tif, issue_time, transaction_time, "
                          "logged_at IS NOT NULL FROM orders");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<Cell> expected = {"MSG",     "O1",   "CH1",        "3",      "integer", "AAPL", "BUY",
                                      "LIMIT",   "WORKING", "0",       "10.0",   "real",    "150.25", "0.5",
                                      "2.0",     "DAY",  "2024-03-05T14:00:00Z", "2024-03-05T14:00:01Z", "1"};
  EXPECT_EQ(rows[0], expected);
}

TEST_F(OrderLogTest, RawJsonIsTheCompactOrderWithItsLegs) {
  Order o = order("9", 1);
  o.status = "FILLED";
  o.quantity = 1.0;
  OrderLeg leg;
  leg.instrument = "MSFT";
  leg.price = 2.5;
  o.legs = std::vector<OrderLeg>{leg};
  log_batches(db_, {{"A", {o}}});

  const Rows rows = query(db_, "SELECT raw_json FROM orders");
  ASSERT_EQ(rows.size(), 1u);
  // Absent fields are written as null rather than left out, and whole numbers in floating fields
  // keep their decimal, as in 1.0. The comparison is on the exact text, so field order counts as
  // well.
  EXPECT_EQ(rows[0][0],
            R"({"account":null,"orderId":"9","orderCode":null,"version":1,"clientOrderId":null,"actionCode":null,)"
            R"("legCount":null,"type":null,"instrument":null,"status":"FILLED","finalStatus":null,"side":null,)"
            R"("tif":null,"legs":[{"instrument":"MSFT","positionEffect":null,"price":2.5,"legRatio":null,)"
            R"("quantity":null,"filledQuantity":null,"remainingQuantity":null,"averagePrice":null}],)"
            R"("issueTime":null,"transactionTime":null,"orderChainId":null,"quantity":1.0,"limitPrice":null,)"
            R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
            R"("timeInForce":null})");
}

TEST_F(OrderLogTest, OrderThatCannotBeWrittenAsJsonKeepsItsRowWithAnEmptyText) {
  Order o = order("bad-utf8", 1);
  // The byte 0xff can never occur in valid UTF-8, which makes the order impossible to serialize.
  // Its row must still be written, with an empty text rather than NULL in raw_json.
  o.instrument = std::string("AB\xff", 3);
  log_batches(db_, {{"A", {o}}});

  EXPECT_EQ(query(db_, "SELECT order_id, typeof(raw_json), raw_json FROM orders"),
            (Rows{{"bad-utf8", "text", ""}}));
}

TEST_F(OrderLogTest, AbsentValuesAreNull) {
  log_batches(db_, {{"A", {order("bare")}}});

  const Rows rows = query(db_,
                          "SELECT order_chain_id, version, instrument, side, order_type, status, final_status, "
                          "quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
                          "transaction_time FROM orders");
  ASSERT_EQ(rows.size(), 1u);
  // One empty cell for each of the 14 selected columns.
  EXPECT_EQ(rows[0], std::vector<Cell>(14, std::nullopt));
}

// All rows go through one prepared statement: nothing of one row or one
// message may carry over into the next.
TEST_F(OrderLogTest, EachRowHoldsOnlyItsOwnOrderAndMessageAccount) {
  // Sets every selected column, so that any value left bound in the statement would show up in the
  // bare rows that follow. The second batch does the same for the account.
  Order full = order("full", 1);
  full.orderChainId = "CH";
  full.instrument = "AAPL";
  full.side = "BUY";
  full.type = "LIMIT";
  full.status = "WORKING";
  full.finalStatus = true;
  full.quantity = 1.0;
  full.limitPrice = 2.0;
  full.averagePrice = 3.0;
  full.filledQuantity = 4.0;
  full.tif = "DAY";
  full.issueTime = "t1";
  full.transactionTime = "t2";
  log_batches(db_, {{"A", {full, order("bare-a")}}, {"B", {order("bare-b")}}});

  // The account and the order id, every order column NULL, and its own JSON.
  auto bare = [](const std::string& account, const std::string& id) {
    // Two cells are filled, resize adds 14 empty ones for the order columns, and the id follows as
    // cell 17, where the query extracts it from the JSON.
    std::vector<Cell> row = {account, id};
    row.resize(16);
    row.push_back(id);
    return row;
  };
  EXPECT_EQ(query(db_,
                  "SELECT account_id, order_id, order_chain_id, version, instrument, side, order_type, status, "
                  "final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time, "
                  "transaction_time, json_extract(raw_json, '$.orderId') FROM orders ORDER BY id"),
            (Rows{{"A", "full", "CH", "1", "AAPL", "BUY", "LIMIT", "WORKING", "1", "1.0", "2.0", "3.0", "4.0", "DAY",
                   "t1", "t2", "full"},
                  bare("A", "bare-a"), bare("B", "bare-b")}));
}

TEST_F(OrderLogTest, FinalStatusIsOneZeroOrNull) {
  Order done = order("done", 1);
  done.finalStatus = true;
  Order open = order("open", 1);
  open.finalStatus = false;
  log_batches(db_, {{"A", {done, open, order("unknown", 1)}}});

  EXPECT_EQ(query(db_, "SELECT order_id, final_status FROM orders ORDER BY id"),
            (Rows{{"done", "1"}, {"open", "0"}, {"unknown", std::nullopt}}));
}

TEST_F(OrderLogTest, OneRowPerOrderIdAndVersion) {
  Order working = order("A", 1);
  working.status = "WORKING";
  // Has the same id and version as the first order, so its PARTIAL replaces WORKING instead of
  // adding a row. Order B has no version, and SQLite treats NULLs in a unique constraint as
  // distinct, so both of its rows stay.
  Order replaced = order("A", 1);
  replaced.status = "PARTIAL";
  Order next = order("A", 2);
  next.status = "FILLED";
  log_batches(db_, {{"X", {working, order("B")}}, {"X", {replaced, order("B")}}, {"X", {next}}});

  EXPECT_EQ(query(db_, "SELECT order_id, version, status FROM orders ORDER BY order_id, version, id"),
            (Rows{{"A", "1", "PARTIAL"}, {"A", "2", "FILLED"}, {"B", std::nullopt, std::nullopt},
                  {"B", std::nullopt, std::nullopt}}));
}

TEST_F(OrderLogTest, FailedInsertIsSkippedAndLaterRunsKeepEarlierRows) {
  log_batches(db_, {{"A", {order("first", 1)}}});
  // The first run has created the table the trigger needs. A trigger is stored in the database
  // file, so it also acts on the connection of the next logger, where it makes the insert of "bad"
  // fail.
  ASSERT_TRUE(query(db_,
                    "CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .empty());

  // The refused order sits between two good ones in the same batch, which shows that neither the
  // rows before it nor those after it are lost.
  log_batches(db_, {{"A", {order("ok1", 1), order("bad", 1), order("ok2", 1)}}});

  EXPECT_EQ(query(db_, "SELECT order_id FROM orders ORDER BY id"), (Rows{{"first"}, {"ok1"}, {"ok2"}}));
}

TEST_F(OrderLogTest, NothingSentAfterStopIsWritten) {
  auto logger = OrderLogger::start(db_);
  ASSERT_TRUE(logger.has_value());
  logger->log("A", {order("before", 1)});
  logger->stop();
  // The call is allowed after stop but must have no effect, even if the thread is still writing
  // what came before.
  logger->log("A", {order("after", 1)});
  ASSERT_TRUE(logger->wait_for(kLimit));

  EXPECT_EQ(query(db_, "SELECT order_id FROM orders"), (Rows{{"before"}}));
}

TEST_F(OrderLogTest, DroppingTheLoggerStillWritesWhatWasSent) {
  // An empty run creates the file and its table first, because the polling below would record a
  // failure if either were missing.
  log_batches(db_, {});
  {
    auto logger = OrderLogger::start(db_);
    ASSERT_TRUE(logger.has_value());
    // The versions 0 to 19 keep the rows apart; with one version they would replace each other and
    // leave a single row.
    for (int i = 0; i < 20; ++i) logger->log("A", {order("O", i)});
  }
  // The logger went out of scope without stop or wait_for, so there is nothing left to wait on and
  // the file has to be polled.
  EXPECT_EQ(query_until(db_, "SELECT count(*) FROM orders", {{"20"}}), (Rows{{"20"}}));
}

// A reconnect starts a new logger while the previous one may still be
// writing its queue into the same file.
TEST_F(OrderLogTest, TwoLoggersOnOneFileLoseNoRows) {
  // Creates the table beforehand, so the test is about two writers competing for rows and not
  // about who sets up the file.
  log_batches(db_, {});
  auto first = OrderLogger::start(db_);
  auto second = OrderLogger::start(db_);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Each logger uses its own id and the versions 0 to 99, so no row can replace another, and an
  // insert lost to a locked database shows as a count below 100.
  for (int i = 0; i < 100; ++i) {
    first->log("A", {order("first", i)});
    second->log("A", {order("second", i)});
  }
  first->stop();
  second->stop();
  ASSERT_TRUE(first->wait_for(kLimit) && second->wait_for(kLimit));

  EXPECT_EQ(query(db_, "SELECT order_id, count(*) FROM orders GROUP BY order_id ORDER BY order_id"),
            (Rows{{"first", "100"}, {"second", "100"}}));
}

TEST_F(OrderLogTest, UnusableLocationEndsTheLoggerQuietly) {
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "not a folder";
  // The first path needs a folder below a regular file, and the second names a folder where the
  // database file should be. Neither can be opened.
  const fs::path cases[] = {blocker / "sub" / "orders.db", dir_};

  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    // The helper also requires that start succeeds and that the thread ends in time, so an
    // unusable path must not show up as a start error or leave the thread hanging.
    log_batches(path, {{"A", {order("O", 1)}}});
  }

  log_batches(db_, {{"A", {order("O", 1)}}});
  EXPECT_EQ(query(db_, "SELECT order_id FROM orders"), (Rows{{"O"}}));
}

// Saves HOME and the working folder and puts both back afterwards.
class OrderLogPathTest : public OrderLogTest {
 protected:
  void SetUp() override {
    OrderLogTest::SetUp();
    // Copied into a string because setenv and unsetenv may invalidate the pointer. An empty
    // optional records that HOME was not set, which differs from being set to nothing.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the temporary folder before the base class deletes it, since a test may have made it
    // the working folder.
    fs::current_path(saved_cwd_);
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    OrderLogTest::TearDown();
  }

  std::optional<std::string> saved_home_;
  fs::path saved_cwd_;
};

TEST_F(OrderLogPathTest, PathIsBelowHome) {
  setenv("HOME", "/home/trader", 1);
  EXPECT_EQ(order_log_path(), fs::path("/home/trader/.local/share/vellomar/orders.db"));
}

TEST_F(OrderLogPathTest, WithoutHomeTheDatabaseIsCreatedBelowTheCurrentFolder) {
  unsetenv("HOME");
  EXPECT_EQ(order_log_path(), fs::path(".") / ".local" / "share" / "vellomar" / "orders.db");

  // The path is relative, so the working folder moves into the temporary one first; otherwise the
  // database would be created wherever the tests were started.
  fs::current_path(dir_);
  log_batches(order_log_path(), {{"A", {order("O", 1)}}});
  EXPECT_EQ(query(dir_ / ".local/share/vellomar/orders.db", "SELECT order_id FROM orders"), (Rows{{"O"}}));
}

TEST_F(OrderLogTest, SchemaIsExactlyTheOrdersTable) {
  log_batches(db_, {});

  // name, declared type, not null, default, primary key
  const Rows expected = {
      {"id", "INTEGER", "0", std::nullopt, "1"},
      {"logged_at", "TEXT", "1", "datetime('now')", "0"},
      {"account_id", "TEXT", "0", std::nullopt, "0"},
      {"order_id", "TEXT", "0", std::nullopt, "0"},
      {"order_chain_id", "TEXT", "0", std::nullopt, "0"},
      {"version", "INTEGER", "0", std::nullopt, "0"},
      {"instrument", "TEXT", "0", std::nullopt, "0"},
      {"side", "TEXT", "0", std::nullopt, "0"},
      {"order_type", "TEXT", "0", std::nullopt, "0"},
      {"status", "TEXT", "0", std::nullopt, "0"},
      {"final_status", "INTEGER", "0", std::nullopt, "0"},
      {"quantity", "REAL", "0", std::nullopt, "0"},
      {"limit_price", "REAL", "0", std::nullopt, "0"},
      {"average_price", "REAL", "0", std::nullopt, "0"},
      {"filled_quantity", "REAL", "0", std::nullopt, "0"},
      {"tif", "TEXT", "0", std::nullopt, "0"},
      {"issue_time", "TEXT", "0", std::nullopt, "0"},
      {"transaction_time", "TEXT", "0", std::nullopt, "0"},
      {"raw_json", "TEXT", "0", std::nullopt, "0"},
  };
  // The comparison covers column order, types, defaults and the key, so any change to the table
  // has to be made here as well.
  EXPECT_EQ(query(db_, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('orders')"), expected);

  // Origin 'u' picks indexes that come from a UNIQUE constraint and leaves out those made by
  // CREATE INDEX.
  const Rows unique = query(db_, "SELECT name FROM pragma_index_list('orders') WHERE \"unique\" AND origin = 'u'");
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(query(db_, "SELECT name FROM pragma_index_info('" + *unique[0][0] + "') ORDER BY seqno"),
            (Rows{{"order_id"}, {"version"}}));
  // SQLite creates the sqlite_sequence table only when some table uses AUTOINCREMENT, so its
  // presence is the proof.
  EXPECT_EQ(query(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), (Rows{{"1"}}))
      << "the id column is not AUTOINCREMENT";
  // WAL mode is stored in the file, which is why this separate connection can see it.
  EXPECT_EQ(query(db_, "PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(OrderLogTest, ThreadIsNamedOrderLogger) {
  auto logger = OrderLogger::start(db_);
  ASSERT_TRUE(logger.has_value());

  auto named_thread_exists = [] {
    // Linux lists each thread of the process as a folder here, with its name in comm. Names are
    // cut to 15 characters; "order-logger" has 12 and fits.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name == "order-logger") return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  bool found = named_thread_exists();
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    found = named_thread_exists();
  }
  EXPECT_TRUE(found);
  // A zero wait only asks whether the thread has already ended.
  EXPECT_FALSE(logger->wait_for(0ms)) << "the logger ended before it was stopped";
  logger->stop();
  EXPECT_TRUE(logger->wait_for(kLimit));
}

}  // namespace
}  // namespace vellomar
