/*
 * Assembles what a demo session needs: a configuration and connectors aimed at the practice
 * platform, then an App switched to its own order log and credentials. The login goes both into
 * the configuration and into the credential store.
 */
#include "demo.h"

#include "dxtrade/dxtrade_connect.h"
#include "ibkr/ibkr_connect.h"
#include "market.h"
#include "order_log.h"

namespace vellomar {

Config demo_config(const practice::PracticePlatform& platform) {
  Config config;
  config.broker.broker_type = BrokerType::DxTrade;
  config.broker.base_url = platform.base_url();
  config.broker.username = platform.username();
  config.broker.password = platform.password();
  for (const practice::Listing& listing : practice::listings()) config.watchlist.symbols.emplace_back(listing.symbol);
  return config;
}

Connectors demo_connectors(const practice::PracticePlatform& platform) {
  return {.dxtrade =
              [&platform](Config settings) {
                // Decided at each connect from the settings passed in, so an address edited since
                // then takes effect; the platform itself is read through the captured reference.
                const bool in_process = settings.broker.base_url == platform.base_url();
                return dxtrade::connect(settings, in_process ? dxtrade::in_process_platform_options()
                                                             : dxtrade::ConnectOptions{});
              },
          .ibkr = [](Config settings) { return ibkr::connect(settings); }};
}

std::filesystem::path demo_order_log_path() { return order_log_path().replace_filename("demo-orders.db"); }

void make_demo(App& app, Demo& demo) {
  app.demo = true;
  app.order_db_path = demo_order_log_path();
  (void)save_credentials(demo.platform.username(), demo.platform.password(), *demo.credentials);
  app.credentials = demo.credentials;
}

}  // namespace vellomar
