// A small working DXtrade platform on a FakeDxtrade, for end-to-end tests of
// the real program and in-process tests of the client. It holds the paper
// accounts DEMO-1 (current at first) and DEMO-2, both in USD, each with its
// own figures and one long position (DEMO-1: 100 AAPL, DEMO-2: 50 MSFT).
//
// Every push client first gets the tracking id, the accounts, the current
// account's figures, positions and orders, and a default stock route for
// both accounts, so a client need not save one. Account switches, orders
// (WORKING at once), cancels, quote subscriptions and order-history requests
// are answered, and their outcome is then pushed as the platform shows it.
// A SAVE_USER_SETTINGS frame is recorded and otherwise ignored.
//
// With an order hold, every POST /api/orders/single is answered, and its
// ORDERS frame pushed, that long after it was read. The order is in the
// platform's book from the moment it is read, as on a platform that is slow
// only to answer: another push of the orders during the hold shows it.
//
// The platform's state is one session shared by every client of the fake
// and lives as long as the fake.
#pragma once

#include <chrono>
#include <string_view>

#include "fake_dxtrade.h"

namespace vellomar::testing {

inline constexpr std::string_view kDemoTrackingId = "5f0c8a6e-2b1d-4c3e-9a7f-1e2d3c4b5a69";

struct DemoPlatformOptions {
  std::chrono::milliseconds order_hold{0};
};

// Once per fake, before any client connects.
void install_demo_platform(FakeDxtrade& fake, DemoPlatformOptions options = {});

}  // namespace vellomar::testing
