/*
 * Turns orders and their legs into JSON and gives short-locate statuses their names. order_to_json
 * has order_object build the whole object, with legs going through order_leg_to_json, and then
 * dumps it as compact text. ordered_json keeps keys in the order they are first assigned, so the
 * order of the assignments below is the order in the text.
 */
#include "records.h"

#include <exception>

namespace vellomar {

namespace {

using nlohmann::ordered_json;

// Both branches are wrapped in ordered_json because the conditional needs one common type. A
// present 0 or empty text is written as it is; only an absent value becomes null.
template <typename T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json legs_or_null(const std::optional<std::vector<OrderLeg>>& legs) {
  if (!legs) return nullptr;
  // Starting from an explicit array makes an empty list of legs come out as [], distinct from the
  // null of absent legs.
  ordered_json out = ordered_json::array();
  for (const auto& leg : *legs) out.push_back(order_leg_to_json(leg));
  return out;
}

// Nothing ties this list to the struct: a member added to Order is missing from the JSON until it
// gets a line here.
ordered_json order_object(const Order& o) {
  ordered_json j = ordered_json::object();
  j["account"] = or_null(o.account);
  j["orderId"] = or_null(o.orderId);
  j["orderCode"] = or_null(o.orderCode);
  j["version"] = or_null(o.version);
  j["clientOrderId"] = or_null(o.clientOrderId);
  j["actionCode"] = or_null(o.actionCode);
  j["legCount"] = or_null(o.legCount);
  j["type"] = or_null(o.type);
  j["instrument"] = or_null(o.instrument);
  j["status"] = or_null(o.status);
  j["finalStatus"] = or_null(o.finalStatus);
  j["side"] = or_null(o.side);
  j["tif"] = or_null(o.tif);
  j["legs"] = legs_or_null(o.legs);
  j["issueTime"] = or_null(o.issueTime);
  j["transactionTime"] = or_null(o.transactionTime);
  j["orderChainId"] = or_null(o.orderChainId);
  j["quantity"] = or_null(o.quantity);
  j["limitPrice"] = or_null(o.limitPrice);
  j["averagePrice"] = or_null(o.averagePrice);
  j["filledQuantity"] = or_null(o.filledQuantity);
  j["remainingQuantity"] = or_null(o.remainingQuantity);
  j["rejectReason"] = or_null(o.rejectReason);
  j["timeInForce"] = or_null(o.timeInForce);
  return j;
}

}  // namespace

nlohmann::ordered_json order_leg_to_json(const OrderLeg& leg) {
  ordered_json j = ordered_json::object();
  j["instrument"] = or_null(leg.instrument);
  j["positionEffect"] = or_null(leg.positionEffect);
  j["price"] = or_null(leg.price);
  j["legRatio"] = or_null(leg.legRatio);
  j["quantity"] = or_null(leg.quantity);
  j["filledQuantity"] = or_null(leg.filledQuantity);
  j["remainingQuantity"] = or_null(leg.remainingQuantity);
  j["averagePrice"] = or_null(leg.averagePrice);
  return j;
}

// The order log stores an empty text when writing fails (a text that is not
// valid UTF-8 makes dump() throw; NaN and infinities are written as null).
std::string order_to_json(const Order& order) {
  // Building the object is inside the try as well, so a failure there also gives the empty text.
  try {
    return order_object(order).dump();
  } catch (const std::exception&) {
    return {};
  }
}

const char* short_locate_status_name(ShortLocateStatus status) {
  // With no default label, a compiler that warns about switches can point out an enumerator that
  // has no case.
  switch (status) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Offered: return "Offered";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  // A value outside the enumeration reads as the status unknown texts get.
  return "Pending";
}

}  // namespace vellomar
