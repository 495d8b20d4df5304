#include "demo.h"

#include <fmt/format.h>

#include "order_log.h"

namespace vellomar {

Config demo_config(const practice::PracticePlatform& platform) {
  Config config;
  config.broker.broker_type = BrokerType::DxTrade;
  config.broker.base_url = platform.base_url();
  config.broker.username = platform.username();
  config.broker.password = platform.password();
  return config;
}

std::filesystem::path demo_order_log_path() { return order_log_path().replace_filename("demo-orders.db"); }

void make_demo(App& app, Demo& demo) {
  app.demo = true;
  app.order_db_path = demo_order_log_path();
  (void)save_credentials(demo.platform.username(), demo.platform.password(), demo.credentials);
  app.credentials = &demo.credentials;
  app.status = fmt::format("Demo: practice platform at {} — press c to connect", demo.platform.base_url());
}

}  // namespace vellomar
