/*
 * Pins the exact JSON text that order_to_json makes from an Order, and the names of the short
 * locate statuses. Two tests compare the whole text, so member order, number format and nulls all
 * count, and a member added to the output must be added there too. The others look at a fragment
 * or at the empty result that stands for failure.
 */
#include "records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

TEST(OrderJsonTest, OrderWithOnlyIdAndStatusWritesEveryOtherMemberAsNull) {
  Order order;
  order.orderId = "77";
  order.status = "WORKING";
  // The adjacent raw literals join into one string without spaces or line breaks between them, so
  // each piece must end exactly where the next begins.
  EXPECT_EQ(order_to_json(order),
            R"({"account":null,"orderId":"77","orderCode":null,"version":null,"clientOrderId":null,)"
            R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":"WORKING",)"
            R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
            R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
            R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
            R"("timeInForce":null})");
}

// Each member has a value except the leg's averagePrice, which shows that a leg writes its unset
// members as null too.
TEST(OrderJsonTest, FullOrderKeepsDeclarationOrderTypesAndNestedLegs) {
  Order order;
  order.account = "ACC";
  order.orderId = "1";
  order.orderCode = "C1";
  order.version = 3;
  order.clientOrderId = "cl";
  order.actionCode = "NEW";
  order.legCount = 1;
  order.type = "LIMIT";
  order.instrument = "AAPL";
  order.status = "FILLED";
  order.finalStatus = true;
  order.side = "BUY";
  order.tif = "DAY";
  // Designated initializers must follow the order in which OrderLeg declares its members; moving
  // one here without moving it there doesn't compile.
  order.legs = std::vector<OrderLeg>{{.instrument = "AAPL",
                                      .positionEffect = "OPENING",
                                      .price = 150.25,
                                      .legRatio = 1.0,
                                      .quantity = 10.0,
                                      .filledQuantity = 0.5,
                                      .remainingQuantity = 9.5,
                                      .averagePrice = std::nullopt}};
  order.issueTime = "t1";
  order.transactionTime = "t2";
  order.orderChainId = "ch";
  // A whole double keeps its fraction and is written as 10.0, while the integers version and
  // legCount are written as 3 and 1.
  order.quantity = 10.0;
  order.limitPrice = 0.1;
  order.averagePrice = 150.0;
  order.filledQuantity = 10.0;
  order.remainingQuantity = 0.0;
  // The inner quotes must come out escaped, as \"q\", or the text would stop being valid JSON.
  order.rejectReason = "r \"q\"";
  order.timeInForce = "GTC";
  EXPECT_EQ(order_to_json(order),
            R"({"account":"ACC","orderId":"1","orderCode":"C1","version":3,"clientOrderId":"cl",)"
            R"("actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"FILLED",)"
            R"("finalStatus":true,"side":"BUY","tif":"DAY","legs":[{"instrument":"AAPL",)"
            R"("positionEffect":"OPENING","price":150.25,"legRatio":1.0,"quantity":10.0,)"
            R"("filledQuantity":0.5,"remainingQuantity":9.5,"averagePrice":null}],"issueTime":"t1",)"
            R"("transactionTime":"t2","orderChainId":"ch","quantity":10.0,"limitPrice":0.1,)"
            R"("averagePrice":150.0,"filledQuantity":10.0,"remainingQuantity":0.0,)"
            R"("rejectReason":"r \"q\"","timeInForce":"GTC"})");
}

TEST(OrderJsonTest, EmptyLegListIsAnEmptyArrayNotNull) {
  Order order;
  // The list is set but empty, which differs from the unset list of the first test: one gives [],
  // the other null.
  order.legs = std::vector<OrderLeg>{};
  EXPECT_NE(order_to_json(order).find(R"("legs":[],)"), std::string::npos);
}

// JSON has no notation for NaN or the infinities. One search covers all three, as the members
// stand next to each other in the output.
TEST(OrderJsonTest, NonFiniteNumbersAreWrittenAsNull) {
  Order order;
  order.orderId = "1";
  order.quantity = std::nan("");
  order.limitPrice = std::numeric_limits<double>::infinity();
  order.averagePrice = -std::numeric_limits<double>::infinity();
  const std::string json = order_to_json(order);
  EXPECT_NE(json.find(R"("quantity":null,"limitPrice":null,"averagePrice":null,)"), std::string::npos) << json;
}

TEST(OrderJsonTest, TextThatIsNotUtf8GivesAnEmptyText) {
  Order order;
  order.orderId = "1";
  // The byte 0xFF never occurs in UTF-8. One such byte empties the whole result, not just its own
  // member, so a caller can tell this from an order with nothing set, which still gives an object
  // full of nulls.
  order.instrument = std::string("AB\xff", 3);
  EXPECT_EQ(order_to_json(order), "");
}

TEST(ShortLocateStatusTest, NamesMatchTheEnumerators) {
  const std::pair<ShortLocateStatus, std::string> cases[] = {
      {ShortLocateStatus::Pending, "Pending"},   {ShortLocateStatus::Offered, "Offered"},
      {ShortLocateStatus::Accepted, "Accepted"}, {ShortLocateStatus::Declined, "Declined"},
      {ShortLocateStatus::Expired, "Expired"},   {ShortLocateStatus::Failed, "Failed"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(short_locate_status_name(status), name);
}

}  // namespace
}  // namespace vellomar
