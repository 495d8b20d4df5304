// Test helper: a configuration that points the IBKR backend at a fake TWS.
#pragma once

#include <string>

#include "config.h"

namespace vellomar::testing {

inline Config ibkr_config(const std::string& gateway_address) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.gateway_address = gateway_address;
  return config;
}

}  // namespace vellomar::testing
