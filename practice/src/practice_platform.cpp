/*
 * Starts a brokerage and its server as one object and hands out what a client needs to connect:
 * address, user name and password. Parts owns everything, and the accessors read from it.
 */
#include "practice_platform.h"

#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform.h"
#include "server.h"

namespace vellomar::practice {

namespace {

std::string random_password() {
  std::random_device device;
  std::string password;
  // Padding each draw to eight hex digits fixes the length at 32 characters: a draw of 31 adds
  // "0000001f", not "1f".
  for (int i = 0; i < 4; ++i) password += fmt::format("{:08x}", device());
  return password;
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

}  // namespace

struct PracticePlatform::Parts {
  // The initializers follow declaration order, so the login strings exist before the platform
  // copies them, and the platform before the server refers to it. A zero interval is what puts the
  // server in flood mode.
  explicit Parts(const PracticeOptions& options)
      : password(random_password()),
        platform({.username = username,
                  .password = password,
                  .seed = options.seed.value_or(random_seed()),
                  .flood = options.flood}),
        server(platform, {.tick_interval = options.flood ? std::chrono::milliseconds(0)
                                                         : std::chrono::milliseconds(100)}) {}

  const std::string username = "demo";
  const std::string password;
  Platform platform;
  // Declared last: it stops, and stops calling the platform, before the platform goes.
  Server server;
};

PracticePlatform::PracticePlatform(PracticeOptions options) : parts_(std::make_unique<Parts>(options)) {}

// Needs the complete Parts, so it cannot be defaulted in the header.
PracticePlatform::~PracticePlatform() = default;

std::string PracticePlatform::base_url() const { return fmt::format("http://127.0.0.1:{}", parts_->server.port()); }

const std::string& PracticePlatform::username() const { return parts_->username; }

const std::string& PracticePlatform::password() const { return parts_->password; }

std::uint64_t PracticePlatform::quotes_pushed() const { return parts_->platform.quotes_pushed(); }

}  // namespace vellomar::practice
