// The practice platform, ready to connect to: its brokerage behind its
// server on 127.0.0.1 at a free port, with a login of its own whose password
// is drawn at random for each start, so no other local user can guess it.
// Destroying it closes every connection and joins the server's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellomar::practice {

struct PracticeOptions {
  // Quotes as fast as the connected clients take them, instead of a few
  // updates a second (for load).
  bool flood = false;
  // The market's random walk; a fresh seed when empty.
  std::optional<std::uint64_t> seed;
};

class PracticePlatform {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit PracticePlatform(PracticeOptions options = {});
  ~PracticePlatform();
  PracticePlatform(const PracticePlatform&) = delete;
  PracticePlatform& operator=(const PracticePlatform&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  const std::string& username() const;
  const std::string& password() const;
  std::uint64_t quotes_pushed() const;

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace vellomar::practice
