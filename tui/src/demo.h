// Demo mode: the practice platform runs inside this process and the DXtrade
// backend connects to it over loopback, so a demo shows the very code a
// real platform gets. Nothing of the user's is touched: the settings and the
// login live in memory only, the configuration screen never writes the
// configuration file, and orders go to a log file of their own.
#pragma once

#include <filesystem>
#include <memory>

#include "app.h"
#include "config.h"
#include "connection.h"
#include "credentials.h"
#include "practice_platform.h"

namespace vellomar {

struct Demo {
  practice::PracticePlatform platform;  // throws std::runtime_error when it cannot listen
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
};

// DXtrade at the platform's address, its login in the record itself, the
// platform's symbols in the watchlist, and everything else at the defaults.
Config demo_config(const practice::PracticePlatform& platform);

// The usual connectors, except that DXtrade at the platform's own address
// gets the waits cut short (dxtrade::in_process_platform_options); any other
// address, set on the configuration screen, gets a remote platform's waits.
// `platform` must outlive the connectors.
Connectors demo_connectors(const practice::PracticePlatform& platform);

// demo-orders.db beside the real order log.
std::filesystem::path demo_order_log_path();

// Points a fresh App at the demo: its order log and the demo login as the
// credential store the configuration screen shows. `demo` must outlive `app`.
void make_demo(App& app, Demo& demo);

}  // namespace vellomar
