// The IBKR broker's operations against a fake TWS: what reaches TWS for an
// order or a cancel, the validation texts, the pulls and lookups, and the
// operations TWS does not support.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/ibkr_connect.h"
#include "support/fake_tws.h"
#include "support/ibkr_config.h"
#include "support/stderr_capture.h"

namespace vellomar {
namespace {

using testing::FakeTws;
using ::testing::HasSubstr;

// Connects a broker without the terminal application around it, so the tests call its operations
// directly and check the returned result together with the frames the fake received.
class IbkrBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short position, an empty one and one of another account: a fetch for DU111 should return
    // only the first.
    tws_.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .quantity = -20, .avg_cost = 150},
                        {.account = "DU111", .con_id = 272093, .symbol = "MSFT", .quantity = 0, .avg_cost = 400},
                        {.account = "DU222", .con_id = 76792991, .symbol = "TSLA", .quantity = 3, .avg_cost = 200}});
    Config config = testing::ibkr_config(tws_.address());
    ibkr::ConnectOptions options;
    // Bounds how long cancel_order blocks when TWS stays silent, which the test of the unanswered
    // cancel waits out in full.
    options.cancel_timeout = std::chrono::seconds(2);
    capture_stderr([&] {
      auto connection = ibkr::connect(config, options);
      // A failed ASSERT returns only from this lambda, so broker_ stays null. GoogleTest then
      // skips the test body but still runs TearDown, which is why that checks the pointer.
      ASSERT_TRUE(connection.has_value()) << connection.error().display();
      broker_ = connection->broker;
    });
  }
  void TearDown() override {
    if (broker_) capture_stderr([&] { broker_->disconnect(); });
  }

  // The fields of the last client frame with this message id.
  tws::Fields last_sent(int message_id) {
    tws::Fields found;
    for (const auto& frame : tws_.received()) {
      if (!frame.empty() && frame[0] == std::to_string(message_id)) found = frame;
    }
    return found;
  }

  // The first order takes the id 41, and the tests below count from there.
  FakeTws tws_{{.accounts = {"DU111", "DU222"}, .next_valid_id = 41}};
  std::shared_ptr<Broker> broker_;
};

TEST_F(IbkrBrokerTest, PlacesStockOrdersAsTheyWereAsked) {
  // The first five fields are what the caller asks for, the last four what must stand in the frame
  // sent to TWS.
  struct Case {
    std::string side, type;
    double quantity;
    std::optional<double> limit;
    std::string tif;
    std::string action, tws_type, price, tws_tif;
  };
  // The rows also cover conversions: a lower-case side is sent in capitals, a market order drops
  // the limit price of 12 it was given, and GTD goes out as DAY.
  const std::vector<Case> cases = {
      {"BUY", "LIMIT", 100, 150.25, "DAY", "BUY", "LMT", "150.25", "DAY"},
      {"sell", "MARKET", 0.5, std::nullopt, "GTC", "SELL", "MKT", "", "GTC"},
      {"SELL", "LIMIT", 3, 9.5, "IOC", "SELL", "LMT", "9.5", "IOC"},
      {"BUY", "MARKET", 1, 12.0, "GTD", "BUY", "MKT", "", "DAY"},
  };
  int expected_id = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + " " + c.type + " " + c.tif);
    // A stop price of 140 is passed each time although neither order type uses one, so field 20
    // proves that it is left out.
    auto placed = broker_->place_order("AAPL", c.side, c.type, c.quantity, c.limit, 140.0, c.tif, "OPEN", "265598");
    ASSERT_TRUE(placed.has_value()) << placed.error().display();
    EXPECT_EQ(*placed, fmt::format("Order {} submitted", expected_id));
    // Waits for as many order frames as were placed so far: id 41 needs one, id 44 needs four.
    // Without this, last_sent could return the frame of the case before.
    ASSERT_TRUE(tws_.wait_for(tws::out::kPlaceOrder, static_cast<std::size_t>(expected_id - 40)));
    tws::Fields sent = last_sent(tws::out::kPlaceOrder);
    // The size is asserted before the fields are indexed, so a frame of another length ends the
    // test here.
    ASSERT_EQ(sent.size(), 115u);
    EXPECT_EQ(sent[1], std::to_string(expected_id));
    EXPECT_EQ(sent[3], "AAPL");
    EXPECT_EQ(sent[16], c.action);
    EXPECT_EQ(sent[18], c.tws_type);
    EXPECT_EQ(sent[19], c.price);
    EXPECT_EQ(sent[20], "");  // no stop price
    EXPECT_EQ(sent[21], c.tws_tif);
    EXPECT_EQ(sent[23], "DU111");
    ++expected_id;
  }
  EXPECT_THAT(tws_.violations(), ::testing::IsEmpty());
}

TEST_F(IbkrBrokerTest, RefusesOrdersItCannotSend) {
  EXPECT_EQ(broker_->place_order("AAPL", "BUY", "STOP_LIMIT", 1, 10.0, 9.0, "DAY", {}, {}).error(),
            Error::config("Unsupported order type: STOP_LIMIT"));
  EXPECT_EQ(broker_->place_order("AAPL", "BUY", "LIMIT", 1, std::nullopt, {}, "DAY", {}, {}).error(),
            Error::config("Limit price required for LIMIT orders"));
  // The first letter of this symbol is not ASCII. The order type is accepted, and the failure
  // comes back with the prefix of a failed placement.
  EXPECT_THAT(broker_->place_order("ÄAPL", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}).error().text(),
              HasSubstr("Failed to place order: "));
  // The count covers the whole session, so this one wait shows that none of the three orders was
  // sent.
  EXPECT_FALSE(tws_.wait_for(tws::out::kPlaceOrder, 1, std::chrono::milliseconds(200)));
}

TEST_F(IbkrBrokerTest, SwitchAccountChangesTheOrderAccount) {
  // The fake has no account of this name. The broker takes the text as it is and puts it into the
  // orders that follow.
  ASSERT_TRUE(broker_->switch_account("ANY-TEXT").has_value());
  ASSERT_TRUE(broker_->place_order("AAPL", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}).has_value());
  ASSERT_TRUE(tws_.wait_for(tws::out::kPlaceOrder, 1));
  EXPECT_EQ(last_sent(tws::out::kPlaceOrder)[23], "ANY-TEXT");
}

TEST_F(IbkrBrokerTest, CancelsByTheParsedOrderId) {
  // The order has to be open in the fake for the cancel to be confirmed. Order 77, which is not
  // open, is refused further down.
  tws_.set_open_orders({{.order_id = 42, .con_id = 265598, .symbol = "AAPL", .action = "BUY", .quantity = 1,
                         .order_type = "LMT", .limit_price = 1.0, .tif = "DAY", .account = "DU111"}});
  // The key is parsed as a number, so "+42" becomes 42 both in the frame and in the message
  // returned.
  auto cancelled = broker_->cancel_order("DU111", "+42");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(*cancelled, "Order 42 cancelled");
  EXPECT_EQ(last_sent(tws::out::kCancelOrder), (tws::Fields{"4", "1", "42", ""}));
}

TEST_F(IbkrBrokerTest, RejectsOrderKeysThatAreNot32BitIntegers) {
  // 4294967296 is 2 to the power of 32 and would wrap to 0 if it were cut to 32 bits. The other
  // keys have trailing characters, no digits or two signs. The error repeats the key unchanged, so
  // the empty one leaves nothing after the colon.
  for (std::string key : {"4294967296", "12a", "", "+", "-+1", "1 "}) {
    EXPECT_EQ(broker_->cancel_order("DU111", key).error(), Error::config(fmt::format("Invalid order ID: {}", key)));
  }
  EXPECT_FALSE(tws_.wait_for(tws::out::kCancelOrder, 1, std::chrono::milliseconds(200)));
}

TEST_F(IbkrBrokerTest, ACancelTwsRefusesIsAnError) {
  // The fake has no open order 77, so its usual answer is an error naming that id, and the broker
  // adds its own prefix.
  auto refused = broker_->cancel_order("DU111", "77");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().text(), HasSubstr("Failed to cancel order: OrderId 77"));
}

TEST_F(IbkrBrokerTest, AnUnansweredCancelIsReportedAfterTheWait) {
  // The handler takes the request and sends nothing, so cancel_order returns only when its two
  // seconds are over.
  tws_.on(tws::out::kCancelOrder, [](const tws::Fields&, FakeTws&) {});
  auto silent = broker_->cancel_order("DU111", "5");
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().text(), "Failed to cancel order: TWS has not confirmed the cancel of order 5");
}

TEST_F(IbkrBrokerTest, ACancelCutOffByTheSessionEndIsNotReportedAsDone) {
  // The session closes while cancel_order is still waiting. The caller must be able to tell this
  // from a timeout, so the text differs from the one above.
  tws_.on(tws::out::kCancelOrder, [](const tws::Fields&, FakeTws& tws) { tws.close_session(); });
  auto cut_off = broker_->cancel_order("DU111", "5");
  ASSERT_FALSE(cut_off.has_value());
  EXPECT_EQ(cut_off.error().text(),
            "Failed to cancel order: the TWS session ended before the cancel of order 5 was confirmed");
}

TEST_F(IbkrBrokerTest, ClosePositionIsNotSupported) {
  EXPECT_EQ(broker_->close_position("AAPL-265598", "AAPL").error(),
            Error::config("Use close_symbol_position for AAPL instead"));
  // The symbol goes into the message unchecked, so an empty one leaves two spaces in a row.
  EXPECT_EQ(broker_->close_position("", "").error(), Error::config("Use close_symbol_position for  instead"));
}

TEST_F(IbkrBrokerTest, FetchesThePositionsOfTheCurrentAccount) {
  auto positions = broker_->fetch_positions();
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(positions->account_id, "DU111");
  // Of the three positions set up, MSFT is dropped for its zero quantity and TSLA because it
  // belongs to DU222.
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].uid, "AAPL-265598");
  EXPECT_EQ(positions->positions[0].quantity, -20);
  // The cost is positive even for a short position: 20 shares at 150 make 3000.
  EXPECT_EQ(positions->positions[0].cost, 3000);

  ASSERT_TRUE(broker_->switch_account("DU222").has_value());
  positions = broker_->fetch_positions();
  EXPECT_EQ(positions->account_id, "DU222");
  ASSERT_EQ(positions->positions.size(), 1u);
  EXPECT_EQ(positions->positions[0].symbol, "TSLA");
}

TEST_F(IbkrBrokerTest, ARefusedPositionRequestGivesAnEmptyList) {
  tws_.on(tws::out::kReqPositions, [](const tws::Fields&, FakeTws& tws) {
    tws.send(testing::tws_server::err_msg(-1, 321, "Error validating request: positions are not available", ""));
  });
  // The result is assigned inside the lambda, hence the optional around it. Below,
  // positions->has_value() asks the result and not the optional.
  std::optional<Result<events::Positions>> positions;
  std::string lines = capture_stderr([&] { positions = broker_->fetch_positions(); });
  ASSERT_TRUE(positions->has_value());
  // To the caller a refusal looks like an account without positions. Only the line on stderr tells
  // the two apart.
  EXPECT_TRUE((*positions)->positions.empty());
  EXPECT_EQ(lines,
            "[ibkr] failed to fetch positions: TWS error 321: Error validating request: positions are not "
            "available\n");
}

TEST_F(IbkrBrokerTest, FetchesTheAccountsOwnOpenOrdersWithTheirLatestStatus) {
  tws_.on(tws::out::kReqAllOpenOrders, [](const tws::Fields&, FakeTws& tws) {
    namespace server = testing::tws_server;
    server::Order own{.order_id = 9, .con_id = 265598, .symbol = "AAPL", .action = "SELL", .quantity = 10,
                      .order_type = "LMT", .limit_price = 151.0, .tif = "GTC", .account = "DU111",
                      .status = "PreSubmitted"};
    // The copy differs only in its id and account, so nothing but the account can keep it out of
    // the result.
    server::Order other = own;
    other.order_id = 10;
    other.account = "DU222";
    // The status is sent before the order it belongs to. The broker has to keep it by order id,
    // and the older "PreSubmitted" that arrives with the order must not replace it.
    tws.send(server::order_status({.order_id = 9, .status = "Filled", .filled = 10, .remaining = 0,
                                   .avg_fill_price = 151.02}));
    tws.send(server::open_order(own));
    tws.send(server::open_order(other));
    // This message marks the end of the list, after which the fetch can return.
    tws.send(server::open_order_end());
  });
  auto orders = broker_->fetch_orders();
  ASSERT_TRUE(orders.has_value());
  // Another account's order never lands in this account's table.
  EXPECT_EQ(orders->account_id, "DU111");
  ASSERT_EQ(orders->orders.size(), 1u);
  const Order& order = orders->orders[0];
  EXPECT_EQ(order.account, "DU111");
  // The status comes back in capitals. It and the average price are taken from the status message,
  // while the time in force comes from the open order.
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.averagePrice, 151.02);
  EXPECT_EQ(order.tif, "GTC");
}

TEST_F(IbkrBrokerTest, LooksUpSymbolsAndInstruments) {
  tws_.set_symbol_samples({{.con_id = 265598, .symbol = "AAPL", .primary_exchange = "NASDAQ",
                            .derivative_sec_types = {"OPT", "WAR"}, .description = "APPLE INC"}});
  tws_.set_contract_details("AAPL", {{.con_id = 265598, .symbol = "AAPL", .long_name = "APPLE INC",
                                      .trading_hours = "20250102:0400-20250102:2000;20250104:CLOSED"}});
  auto matches = broker_->search_symbols("aa");
  ASSERT_TRUE(matches.has_value()) << matches.error().display();
  ASSERT_EQ(matches->size(), 1u);
  // The exchange is returned in this wrapped form, with the quotes as part of the text.
  EXPECT_EQ((*matches)[0].exchange, "Exchange(\"NASDAQ\")");
  EXPECT_EQ((*matches)[0].type, "Stock");

  auto instrument = broker_->get_instrument("AAPL");
  ASSERT_TRUE(instrument.has_value()) << instrument.error().display();
  EXPECT_EQ(instrument->id, "265598");
  // The sessions arrive separated by a bare semicolon, and the broker adds a space after each.
  EXPECT_EQ(instrument->tradingHours, "20250102:0400-20250102:2000; 20250104:CLOSED");

  // No contract details were set for ZZZZ, so the fake answers with error 200, which is passed on
  // as a failure and not as an empty instrument.
  auto unknown = broker_->get_instrument("ZZZZ");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().text(), HasSubstr("Contract details failed: TWS error 200: "));
}

TEST_F(IbkrBrokerTest, AnswersTheOperationsTwsHasNoPartIn) {
  // These requests report success, so callers need no special case for this broker. The short
  // locate calls return an error instead.
  EXPECT_TRUE(broker_->subscribe_quotes({"AAPL"}).has_value());
  EXPECT_TRUE(broker_->subscribe_depth({"AAPL"}, {}).has_value());
  EXPECT_TRUE(broker_->subscribe_time_and_sales({"AAPL"}, {"MSFT"}).has_value());
  EXPECT_TRUE(broker_->request_order_history(0, 1).has_value());
  EXPECT_EQ(broker_->request_short_locate("AAPL", 100).error(), Error::http("Short locate not supported"));
  EXPECT_EQ(broker_->accept_short_locate("x").error(), Error::http("Short locate not supported"));
  EXPECT_EQ(broker_->decline_short_locate("x").error(), Error::http("Short locate not supported"));
}

TEST_F(IbkrBrokerTest, EveryOperationFailsAfterDisconnect) {
  // The broker object stays usable after this, and its calls return an error. TearDown disconnects
  // a second time, so disconnect has to bear being repeated.
  capture_stderr([&] { broker_->disconnect(); });
  const Error gone = Error::config("IBKR client disconnected");
  // The arguments here and in the cancel below would pass validation, so the error can come only
  // from the lost connection.
  EXPECT_EQ(broker_->place_order("AAPL", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}).error(), gone);
  EXPECT_EQ(broker_->cancel_order("DU111", "1").error(), gone);
  EXPECT_EQ(broker_->search_symbols("A").error(), gone);
  EXPECT_EQ(broker_->get_instrument("A").error(), gone);
  EXPECT_EQ(broker_->fetch_orders().error(), gone);
}

}  // namespace
}  // namespace vellomar
