// Demo mode: the practice platform runs inside this process and the DXtrade
// backend connects to it over loopback, so a demo shows the very code a
// real platform gets. Nothing of the user's is touched: the settings and the
// login live in memory only, the configuration screen never writes the
// configuration file, and orders go to a log file of their own.
#pragma once

#include <filesystem>

#include "app.h"
#include "config.h"
#include "credentials.h"
#include "practice_platform.h"

namespace vellomar {

struct Demo {
  practice::PracticePlatform platform;  // throws std::runtime_error when it cannot listen
  MemoryCredentialStore credentials;
};

// DXtrade at the platform's address, its login in the record itself, and
// everything else at the defaults.
Config demo_config(const practice::PracticePlatform& platform);

// demo-orders.db beside the real order log.
std::filesystem::path demo_order_log_path();

// Points a fresh App at the demo: its order log, the demo login as the
// credential store the configuration screen shows, and a first status line.
// `demo` must outlive `app`.
void make_demo(App& app, Demo& demo);

}  // namespace vellomar
