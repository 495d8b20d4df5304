// The push channel's reader when the platform misbehaves, against the fake
// platform on 127.0.0.1: a connection dropped in the middle of a frame ends
// the reader with its stream-error line after every whole frame before it
// was delivered, and a frame of the largest size the channel accepts arrives
// whole while one byte more ends the reader the same way.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/push_channel.h"
#include "support/fake_dxtrade.h"
#include "support/stderr_capture.h"

namespace vellomar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::FakeDxtrade;
using ::testing::StartsWith;

// The largest message the channel reads.
constexpr std::size_t kLargestFrame = 16 * 1024 * 1024;

std::string sized(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

std::string settings_frame(const std::string& value) {
  return sized(R"({"type":"USER_SETTINGS","body":{"settings":{"theme":")" + value + R"("}}})");
}

// One ORDERS message of `count` orders, padded with blanks to `size` bytes.
std::string orders_frame(std::size_t count, std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(R"({{"orderId":"O-{}","version":1,"instrument":"{}"}})", i, std::string(16000, 'X'));
  }
  std::string frame = sized(R"({"type":"ORDERS","accountId":"DEMO-1","body":[)" + body + "]}");
  if (frame.size() > size) throw std::logic_error("orders_frame: too many orders for the size");
  frame.append(size - frame.size(), ' ');
  return frame;
}

PushTimeouts quick() {
  PushTimeouts timeouts;
  timeouts.open = 5s;
  timeouts.handshake_read = 100ms;
  timeouts.reader_read = 100ms;
  timeouts.first_drain = 0ms;
  timeouts.second_drain = 0ms;
  timeouts.write = 2s;
  return timeouts;
}

// What the reader sent, heartbeats left out, until it ended.
struct ReaderRun {
  std::vector<BrokerEvent> events;
  bool ended = false;
  std::string stderr_text;
};

class PushFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handshake = open_push_channel(fake_.base_url(), "", quick());
    ASSERT_TRUE(handshake.has_value()) << handshake.error().display();
    channel_ = std::move(handshake->channel);
    ASSERT_TRUE(fake_.wait_for_push_handshakes(1));
  }

  // Starts the reader, lets `act` misbehave, and reads until the reader ends.
  template <typename Act>
  ReaderRun run_reader(Act act) {
    ReaderRun run;
    run.stderr_text = capture_stderr([&] {
      auto events = start_push_reader(std::move(channel_), quick());
      ASSERT_TRUE(events.has_value());
      act();
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!run.ended && std::chrono::steady_clock::now() < deadline) {
        auto received = events->recv_for(100ms);
        run.ended = received.status == RecvStatus::Closed;
        if (received.status == RecvStatus::Value && !std::holds_alternative<events::Heartbeat>(*received.value)) {
          run.events.push_back(std::move(*received.value));
        }
      }
    });
    return run;
  }

  FakeDxtrade fake_;
  std::unique_ptr<PushSocket> channel_;
};

TEST_F(PushFaultTest, AConnectionDroppedMidFrameEndsTheReaderAfterEveryWholeFrame) {
  const ReaderRun run = run_reader([&] {
    for (const char* value : {"a", "b", "c"}) ASSERT_TRUE(fake_.push_text(settings_frame(value)));
    ASSERT_TRUE(fake_.push_cut(settings_frame("never-whole"), 25));
  });
  ASSERT_TRUE(run.ended);
  std::vector<std::string> themes;
  for (const auto& event : run.events) themes.push_back(std::get<events::UserSettings>(event).settings.at("theme"));
  EXPECT_EQ(themes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THAT(run.stderr_text, StartsWith("[ws] Stream error (closing): "));
  EXPECT_EQ(run.stderr_text.find('\n'), run.stderr_text.size() - 1) << run.stderr_text;
}

struct LargeFrame {
  std::string name;
  std::size_t size;
  bool arrives;
};

void PrintTo(const LargeFrame& frame, std::ostream* out) { *out << frame.name; }

class PushLargeFrameTest : public PushFaultTest, public ::testing::WithParamInterface<LargeFrame> {};

// The largest frame arrives whole; one byte more ends the reader.
TEST_P(PushLargeFrameTest, ArrivesWholeUpToTheLargestSize) {
  constexpr std::size_t kOrders = 1000;
  const LargeFrame& c = GetParam();
  const ReaderRun run = run_reader([&] {
    ASSERT_TRUE(fake_.push_text(orders_frame(kOrders, c.size)));
    if (c.arrives) {
      ASSERT_TRUE(fake_.push_close());
    }
  });
  ASSERT_TRUE(run.ended);
  if (c.arrives) {
    ASSERT_EQ(run.events.size(), 1u);
    const auto& orders = std::get<events::Orders>(run.events[0]).orders;
    ASSERT_EQ(orders.size(), kOrders);
    EXPECT_EQ(orders.back().orderId, fmt::format("O-{}", kOrders - 1));
    EXPECT_EQ(orders.back().instrument->size(), 16000u);
    EXPECT_EQ(run.stderr_text, "[ws] Server sent Close frame — stream ending\n");
  } else {
    EXPECT_TRUE(run.events.empty());
    EXPECT_THAT(run.stderr_text, StartsWith("[ws] Stream error (closing): "));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PushLargeFrameTest,
                         ::testing::Values(LargeFrame{"largest", kLargestFrame, true},
                                           LargeFrame{"one_byte_more", kLargestFrame + 1, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellomar::dxtrade
