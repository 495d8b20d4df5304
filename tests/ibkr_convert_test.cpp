/*
 * Checks how TWS records and codes turn into the program's own orders, positions, metrics, symbol
 * matches, instruments and accounts, with no connection involved. Tables of input and expected
 * text cover the name mappings. For the records, small builders supply one complete TWS value,
 * from which a test changes just the part it is about. Many tests compare whole records, so a
 * field filled by mistake fails as surely as a missing one. A rule that runs through them is that
 * a value TWS left out, or sent in an unusable form, becomes an absent field and not a zero.
 */
#include "ibkr/ibkr_convert.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellomar::ibkr {
namespace {

// One row of a mapping table: the text as TWS sends it and the name it must become.
struct NameCase {
  std::string tws;
  std::string expected;
};

// TRAIL and the empty text have no mapping of their own, so they come back as they went in.
TEST(IbkrConvertTest, OrderTypesMapAndUnknownTypesStayUnchanged) {
  const std::vector<NameCase> cases{
      {"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"", ""},
  };
  // The input is printed on failure, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(order_type_name(c.tws), c.expected) << c.tws;
}

// Several TWS statuses fold into one name, so the mapping can't be reversed. PendingCancel has no
// counterpart and passes through, and the lower-case "submitted" shows that matching is exact.
TEST(IbkrConvertTest, OrderStatusesMapAndUnknownStatusesStayUnchanged) {
  const std::vector<NameCase> cases{
      {"ApiPending", "PENDING"},     {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},      {"Filled", "FILLED"},         {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"},     {"PendingCancel", "PendingCancel"},
      {"submitted", "submitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_status_name(c.tws), c.expected) << c.tws;
}

// Unlike order types and statuses, an unknown value here is not passed on: OPG becomes DAY, and so
// does "gtc", because case matters.
TEST(IbkrConvertTest, TimeInForceKeepsGtcIocGtdAndTurnsEverythingElseIntoDay) {
  const std::vector<NameCase> cases{
      {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"}, {"OPG", "DAY"}, {"gtc", "DAY"}, {"", "DAY"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_in_force_name(c.tws), c.expected) << c.tws;
}

// An unknown code keeps its text inside Other("..."), so it can't be mistaken for a known name.
// CFD is known and merely keeps its spelling, which is why it isn't wrapped.
TEST(IbkrConvertTest, SecurityTypesGetTheirNamesAndUnknownCodesAreWrappedAsOther) {
  const std::vector<NameCase> cases{
      {"STK", "Stock"},       {"OPT", "Option"},        {"FUT", "Future"},
      {"IND", "Index"},       {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},
      {"BAG", "Spread"},      {"WAR", "Warrant"},       {"BOND", "Bond"},
      {"CMDTY", "Commodity"}, {"NEWS", "News"},         {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},   {"CFD", "CFD"},           {"IOPT", R"(Other("IOPT"))"},
      {"", R"(Other(""))"},
  };
  for (const auto& c : cases) EXPECT_EQ(security_type_name(c.tws), c.expected) << c.tws;
}

TEST(IbkrConvertTest, AccountSummaryTagsAreJoinedWithCommasInRequestOrder) {
  const std::string tags = account_summary_tags();
  EXPECT_TRUE(tags.starts_with("AccountType,NetLiquidation,TotalCashValue,")) << tags;
  EXPECT_TRUE(tags.ends_with(",DayTradesRemaining,Leverage,$LEDGER:ALL")) << tags;
  // 29 commas separate 30 tags. Only the two ends and the count are pinned, so adding or removing
  // a tag means changing this number.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), ','), 29) << tags;
}

// A complete limit order that the order tests start from. Its own status, PreSubmitted, differs
// from the ones the later status records bring, so a test can see which of the two was used.
tws::OpenOrder limit_buy() {
  return tws::OpenOrder{.order_id = 7,
                        .contract = {.con_id = 265598, .symbol = "AAPL", .sec_type = "STK"},
                        .action = "BUY",
                        .total_quantity = 100,
                        .order_type = "LMT",
                        .limit_price = 150.25,
                        .tif = "DAY",
                        .account = "DU123456",
                        .status = "PreSubmitted"};
}

// Filled quantity, remaining quantity and average price are left unset in the expected order:
// without a status record nothing is known about fills, and a 0 would claim otherwise.
TEST(IbkrConvertTest, OpenOrderWithoutStatusUsesItsOwnStatusAndLeavesFillsAbsent) {
  Order expected;
  expected.account = "DU123456";
  expected.orderId = "7";
  // The chain id repeats the order id.
  expected.orderChainId = "7";
  expected.type = "LIMIT";
  expected.instrument = "AAPL";
  expected.status = "PENDING";
  expected.side = "BUY";
  expected.tif = "DAY";
  // The time in force is stored in two fields, and both must be filled.
  expected.timeInForce = "DAY";
  expected.quantity = 100;
  expected.limitPrice = 150.25;
  // The second argument maps order ids to their latest status; empty means none has arrived, so
  // PreSubmitted from the order itself becomes PENDING.
  EXPECT_EQ(to_order(limit_buy(), {}), expected);
  // Another order's status is not this order's.
  const tws::OrderStatus other{.order_id = 8, .status = "Filled", .filled = 1, .avg_fill_price = 3};
  EXPECT_EQ(to_order(limit_buy(), {{8, other}}), expected);
}

// The status record wins over the PreSubmitted in the order.
TEST(IbkrConvertTest, LatestStatusOverridesTheOpenOrderStatusAndBringsFills) {
  const tws::OrderStatus filled{
      .order_id = 7, .status = "Filled", .filled = 100, .remaining = 0, .avg_fill_price = 150.2};
  const Order order = to_order(limit_buy(), {{7, filled}});
  EXPECT_EQ(order.status, "FILLED");
  EXPECT_EQ(order.filledQuantity, 100.0);
  // A remaining quantity that was sent as 0 is a known value and stays 0, unlike one that was
  // never sent.
  EXPECT_EQ(order.remainingQuantity, 0.0);
  EXPECT_EQ(order.averagePrice, 150.2);
  // The price paid, 150.2, goes into its own field and leaves the limit of 150.25 alone.
  EXPECT_EQ(order.limitPrice, 150.25);
}

TEST(IbkrConvertTest, StatusWithoutFillsLeavesAveragePriceAndUnknownQuantitiesAbsent) {
  // The remaining quantity is left out on purpose, so that it arrives unset.
  const tws::OrderStatus submitted{.order_id = 7, .status = "Submitted", .filled = 0, .avg_fill_price = 0};
  const Order order = to_order(limit_buy(), {{7, submitted}});
  EXPECT_EQ(order.status, "WORKING");
  EXPECT_EQ(order.filledQuantity, 0.0);
  EXPECT_EQ(order.remainingQuantity, std::nullopt);
  // An average price of 0 means nothing was bought yet, so it becomes absent, while the filled
  // quantity of 0 above is kept as a real figure.
  EXPECT_EQ(order.averagePrice, std::nullopt);
}

TEST(IbkrConvertTest, MarketOrderHasNoLimitPriceAndNonBuyActionsSell) {
  tws::OpenOrder market = limit_buy();
  market.order_type = "MKT";
  market.limit_price = 0;  // as TWS writes it for a market order
  market.tif = "GTC";
  // Only the exact text BUY gives a buy. Short sales and even the lower-case "buy" come out as
  // SELL.
  for (const std::string action : {"SELL", "SSHORT", "buy"}) {
    market.action = action;
    const Order order = to_order(market, {});
    EXPECT_EQ(order.side, "SELL") << action;
    EXPECT_EQ(order.type, "MARKET");
    EXPECT_EQ(order.limitPrice, std::nullopt);
    EXPECT_EQ(order.tif, "GTC");
    EXPECT_EQ(order.timeInForce, "GTC");
  }
}

// The size is optional so that a test can also pass a position whose size TWS left unset.
tws::PositionData position_of(std::string account, std::optional<double> size) {
  return tws::PositionData{.account = std::move(account),
                           .contract = {.con_id = 272093, .symbol = "MSFT", .sec_type = "STK"},
                           .position = size,
                           .average_cost = 400.5};
}

TEST(IbkrConvertTest, PositionOfTheAccountBecomesARecordWithCostFromTheAbsoluteSize) {
  Position expected;
  expected.uid = "MSFT-272093";
  expected.accountId = "DU1";
  expected.positionKey = PositionKey{.instrumentId = "272093", .positionCode = "MSFT"};
  expected.symbol = "MSFT";
  // The quantity keeps its sign, so a short position stays negative.
  expected.quantity = -20;
  // Cost uses the size without its sign: 20 * 400.5 = 8010, positive for a short position too.
  expected.cost = 8010;
  expected.costBasis = 400.5;
  EXPECT_EQ(to_position(position_of("DU1", -20), "DU1"), expected);

  // Fractional sizes aren't rounded: 0.5 * 400.5 = 200.25.
  const auto long_position = to_position(position_of("DU1", 0.5), "DU1");
  ASSERT_TRUE(long_position);
  EXPECT_EQ(long_position->quantity, 0.5);
  EXPECT_EQ(long_position->cost, 200.25);
}

// A size of 0, an unset size and another account each suffice to drop a position. The account
// check is part of the conversion, so a caller can pass it rows of several accounts.
TEST(IbkrConvertTest, FlatUnsetOrForeignPositionsAreDropped) {
  EXPECT_EQ(to_position(position_of("DU1", 0), "DU1"), std::nullopt);
  EXPECT_EQ(to_position(position_of("DU1", std::nullopt), "DU1"), std::nullopt);
  EXPECT_EQ(to_position(position_of("DU2", 10), "DU1"), std::nullopt);
}

// Currency defaults to USD; the profit and loss rows pass BASE instead, and AccountType passes an
// empty one.
tws::AccountSummary row(std::string account, std::string tag, std::string value, std::string currency = "USD") {
  return tws::AccountSummary{.req_id = 9003,
                             .account = std::move(account),
                             .tag = std::move(tag),
                             .value = std::move(value),
                             .currency = std::move(currency)};
}

// Every row has a different number, so two swapped fields would show up. SettledCash and Leverage
// are numeric but appear nowhere in the expected record.
TEST(IbkrConvertTest, EveryMappedTagFillsItsFieldAndOthersStayAbsent) {
  const std::vector<tws::AccountSummary> rows{
      row("DU1", "AvailableFunds", "1"),
      row("DU1", "UnrealizedPnL", "-2.5", "BASE"),
      row("DU1", "EquityWithLoanValue", "3"),
      row("DU1", "InitMarginReq", "4"),
      row("DU1", "MaintMarginReq", "5"),
      row("DU1", "NetLiquidation", "6"),
      row("DU1", "TotalCashValue", "7"),
      row("DU1", "BuyingPower", "8"),
      row("DU1", "RealizedPnL", "9.25", "BASE"),
      row("DU1", "SettledCash", "10"),
      row("DU1", "Leverage", "11"),
  };
  AccountMetrics expected;
  expected.availableFunds = 1;
  expected.openPl = -2.5;
  expected.equity = 3;
  expected.initialMargin = 4;
  expected.maintenanceMargin = 5;
  expected.netLiquidation = 6;
  expected.cashWithoutLoan = 7;
  expected.stockBuyingPower = 8;
  expected.dayClosedPl = 9.25;
  EXPECT_EQ(to_account_metrics(rows, "DU1"), expected);
}

// 1.5E3 replaces the earlier 100, whereas "n/a" can't be read and leaves the earlier 50 standing.
// The whole text must be a number: "12abc", an empty value, " 5" with its leading space and "1,5"
// with a comma are all skipped. BuyingPower belongs to another account.
TEST(IbkrConvertTest, OnlyNumericRowsOfTheAccountCountAndTheLaterRowWins) {
  const std::vector<tws::AccountSummary> rows{
      row("DU1", "NetLiquidation", "100"), row("DU1", "NetLiquidation", "1.5E3"),
      row("DU1", "AvailableFunds", "50"),  row("DU1", "AvailableFunds", "n/a"),
      row("DU2", "BuyingPower", "999"),    row("DU1", "EquityWithLoanValue", "12abc"),
      row("DU1", "InitMarginReq", ""),     row("DU1", "MaintMarginReq", " 5"),
      row("DU1", "TotalCashValue", "1,5"), row("DU1", "AccountType", "INDIVIDUAL", ""),
  };
  AccountMetrics expected;
  expected.netLiquidation = 1500;
  expected.availableFunds = 50;
  EXPECT_EQ(to_account_metrics(rows, "DU1"), expected);
}

// The result is an absent record, not one with all its fields empty, so a caller can tell that no
// figures came.
TEST(IbkrConvertTest, NoQualifyingRowMeansNoFigures) {
  EXPECT_EQ(to_account_metrics({}, "DU1"), std::nullopt);
  EXPECT_EQ(to_account_metrics({row("DU1", "AccountType", "INDIVIDUAL", ""), row("DU2", "NetLiquidation", "5")}, "DU1"),
            std::nullopt);
}

TEST(IbkrConvertTest, SymbolSampleBecomesAMatchWithWrappedExchange) {
  const tws::SymbolSample sample{
      .contract = {.con_id = 265598, .symbol = "AAPL", .sec_type = "STK", .primary_exchange = "NASDAQ"},
      .description = "APPLE INC"};
  SymbolMatch expected;
  expected.id = "265598";
  expected.name = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.exchange = R"(Exchange("NASDAQ"))";
  EXPECT_EQ(to_symbol_match(sample), expected);

  // A sample without a description leaves it absent, but the exchange is wrapped even when its
  // text is empty.
  const tws::SymbolSample bare{.contract = {.con_id = 1, .symbol = "X", .sec_type = "IOPT", .primary_exchange = ""}};
  const SymbolMatch match = to_symbol_match(bare);
  EXPECT_EQ(match.description, std::nullopt);
  EXPECT_EQ(match.type, R"(Other("IOPT"))");
  EXPECT_EQ(match.exchange, R"(Exchange(""))");
  EXPECT_EQ(match.tickSize, std::nullopt);
}

// A complete stock record that the instrument tests start from. The multiplier is empty, so the
// expected instrument has none.
tws::ContractDetails aapl_details() {
  return tws::ContractDetails{.req_id = 9001,
                              .contract = {.con_id = 265598,
                                           .symbol = "AAPL",
                                           .sec_type = "STK",
                                           .exchange = "SMART",
                                           .primary_exchange = "NASDAQ",
                                           .currency = "USD",
                                           .multiplier = ""},
                              .market_name = "NMS",
                              .min_tick = 0.01,
                              .long_name = "APPLE INC",
                              .trading_hours = "20250102:0400-20250102:2000;20250104:CLOSED"};
}

TEST(IbkrConvertTest, ContractDetailsBecomeAnInstrument) {
  Instrument expected;
  expected.id = "265598";
  expected.symbol = "AAPL";
  expected.description = "APPLE INC";
  expected.type = "Stock";
  expected.currency = "USD";
  expected.priceIncrement = 0.01;
  // Sessions arrive separated by ";" and are joined again with "; ".
  expected.tradingHours = "20250102:0400-20250102:2000; 20250104:CLOSED";
  EXPECT_EQ(to_instrument(aapl_details()), expected);
}

// The second change builds on the first: with the long name gone the market name is used, and once
// that is empty too nothing is left.
TEST(IbkrConvertTest, InstrumentDescriptionFallsBackToTheMarketNameThenAbsent) {
  auto details = aapl_details();
  details.long_name = "";
  EXPECT_EQ(to_instrument(details).description, "NMS");
  details.market_name = "";
  EXPECT_EQ(to_instrument(details).description, std::nullopt);
}

// "100x" gives no multiplier rather than 100, because a number followed by other text is not
// accepted.
TEST(IbkrConvertTest, InstrumentMultiplierOnlyWhenTheWholeTextIsANumber) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  const std::vector<Case> cases{
      {"", std::nullopt}, {"100", 100}, {"0.5", 0.5}, {"abc", std::nullopt}, {"100x", std::nullopt}};
  auto details = aapl_details();
  for (const auto& c : cases) {
    details.contract.multiplier = c.text;
    EXPECT_EQ(to_instrument(details).multiplier, c.expected) << c.text;
  }
}

// Splitting ";;A;;B;" at each semicolon gives A, B and four empty entries. Dropping the empty ones
// leaves "A; B", and for ";;" nothing is left to join.
TEST(IbkrConvertTest, TradingHoursDropEmptyEntriesAndAreAbsentWhenNoneRemain) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"A", "A"}, {";;A;;B;", "A; B"}, {"A;B;C", "A; B; C"}, {"", std::nullopt}, {";;", std::nullopt},
  };
  auto details = aapl_details();
  for (const auto& c : cases) {
    details.trading_hours = c.text;
    EXPECT_EQ(to_instrument(details).tradingHours, c.expected) << c.text;
  }
}

// An increment of zero or below can't be a price step, so it counts as not given.
TEST(IbkrConvertTest, InstrumentWithoutMinimumTickHasNoPriceIncrement) {
  auto details = aapl_details();
  details.min_tick = 0;
  EXPECT_EQ(to_instrument(details).priceIncrement, std::nullopt);
  details.min_tick = -1;
  EXPECT_EQ(to_instrument(details).priceIncrement, std::nullopt);
}

// The prefix is compared with its case, so "du1" is not paper. The id also serves as account code,
// and the currency is USD although only an id is passed in.
TEST(IbkrConvertTest, ManagedAccountIsPaperExactlyWhenItStartsWithDu) {
  Account paper;
  paper.id = "DU123456";
  paper.accountCode = "DU123456";
  paper.currency = "USD";
  paper.paperMoney = true;
  EXPECT_EQ(to_account("DU123456"), paper);
  EXPECT_EQ(to_account("U123456").paperMoney, false);
  EXPECT_EQ(to_account("du1").paperMoney, false);
}

}  // namespace
}  // namespace vellomar::ibkr
