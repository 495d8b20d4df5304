/*
 * Checks how start_connect_thread picks a connector, runs it and delivers its result through a
 * channel. The connectors are lambdas that return a fixed error, throw, or hand out a connection
 * around a FakeBroker, so no network is involved. Each test starts the thread, waits for the
 * single result with a time limit, and then looks at the error, at the closed channel or at the
 * events of the started streams.
 */
#include "connection.h"

#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_broker.h"
#include "support/thread_start_failure.h"

namespace vellomar {
namespace {

using namespace std::chrono_literals;
using testing::FakeBroker;

Config config_for(BrokerType type) {
  Config config;
  config.broker.broker_type = type;
  config.broker.base_url = "http://127.0.0.1:1";
  return config;
}

// The time limit turns a result that never comes into a failed check instead of a hang. Without a
// value the caller gets an error Result, so there is always something to inspect and `got.value`
// is not read while empty.
ConnectResult wait_result(Receiver<ConnectResult>& receiver, RecvStatus expected = RecvStatus::Value) {
  auto got = receiver.recv_for(10s);
  EXPECT_EQ(got.status, expected);
  if (got.status != RecvStatus::Value) return fail(Error::config("no result"));
  return std::move(*got.value);
}

// A connector whose connection pushes `events` from a backend thread as soon
// as its streams start.
ConnectFunction connector_pushing(std::vector<BrokerEvent> events) {
  return [events](Config) -> ConnectResult {
    Connection c;
    c.initial_state.status = "Connected";
    c.broker = std::make_shared<FakeBroker>();
    c.start_streams = [events]() -> Result<EventReceiver> {
      auto [sender, receiver] = make_channel<BrokerEvent>();
      // The thread owns copies of the events and the only sender, so it can be detached and
      // outlive this call. When it ends, the sender is destroyed and the channel closes, which is
      // what stops the reader's loop.
      std::thread([events, s = std::move(sender)]() mutable {
        for (auto& e : events) s.send(e);
      }).detach();
      // The name comes from a structured binding, which a return statement does not move by
      // itself, so the move is spelled out.
      return std::move(receiver);
    };
    return c;
  };
}

TEST(ConnectionTest, PicksTheConnectorOfTheConfiguredBrokerType) {
  Connectors connectors{
      .dxtrade = [](Config) -> ConnectResult { return fail(Error::login("dx")); },
      .ibkr = [](Config) -> ConnectResult { return fail(Error::login("ib")); },
  };
  struct Case {
    BrokerType type;
    const char* text;
  };
  for (const Case c : {Case{BrokerType::DxTrade, "dx"}, Case{BrokerType::Ibkr, "ib"}}) {
    auto receiver = start_connect_thread(config_for(c.type), connectors);
    auto result = wait_result(receiver);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::login(c.text));
  }
}

TEST(ConnectionTest, ConnectorThatThrowsLeavesTheChannelClosedWithoutAMessage) {
  Connectors connectors{.dxtrade = [](Config) -> ConnectResult { throw std::runtime_error("fault"); }};
  auto receiver = start_connect_thread(config_for(BrokerType::DxTrade), connectors);
  // The exception must be caught on the connect thread, since one that leaves a thread's function
  // ends the process. The receiver learns of it only through the closed channel.
  wait_result(receiver, RecvStatus::Closed);
}

TEST(ConnectionTest, MissingBackendIsReportedAsAnError) {
  auto receiver = start_connect_thread(config_for(BrokerType::Ibkr), Connectors{});
  auto result = wait_result(receiver);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "config error: the ibkr backend is not part of this build");
}

TEST(ConnectionTest, AConnectThreadThatCannotStartIsAFailedConnect) {
  bool called = false;
  Connectors connectors{.dxtrade = [&called](Config) -> ConnectResult {
    called = true;
    return fail(Error::login("unreachable"));
  }};
  // Declared outside the block so that the receiver outlives the simulated failure, which should
  // cover only the start of the thread.
  std::optional<Receiver<ConnectResult>> receiver;
  {
    testing::ThreadStartFailure no_threads;
    receiver.emplace(start_connect_thread(config_for(BrokerType::DxTrade), connectors));
  }
  auto result = wait_result(*receiver);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().display(), ::testing::StartsWith("config error: cannot start the connect thread: "));
  EXPECT_FALSE(called);
  // Exactly one result is delivered; after it the channel must be closed even though no thread
  // ever ran.
  EXPECT_EQ(receiver->try_recv().status, RecvStatus::Closed);
}

TEST(ConnectionTest, EventsSentBeforeTheFirstDrainWaitInTheChannel) {
  std::vector<BrokerEvent> pushed{events::AccountSwitched{"A1"}, events::Heartbeat{},
                                  events::AccountSwitched{"A2"}};
  auto receiver = start_connect_thread(config_for(BrokerType::DxTrade), {.dxtrade = connector_pushing(pushed)});
  auto connection = wait_result(receiver);
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(connection->initial_state.status, "Connected");
  auto events = connection->start_streams();
  ASSERT_TRUE(events.has_value());

  std::this_thread::sleep_for(50ms);  // the backend thread runs ahead of the first drain
  std::vector<BrokerEvent> drained;
  // The loop ends when the sender is gone and the queue is empty. Events queued before the close
  // must still arrive, in the order they were sent.
  for (auto got = events->recv_for(10s); got.status == RecvStatus::Value; got = events->recv_for(10s)) {
    drained.push_back(std::move(*got.value));
  }
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(std::get<events::AccountSwitched>(drained[0]).account_id, "A1");
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(drained[1]));
  EXPECT_EQ(std::get<events::AccountSwitched>(drained[2]).account_id, "A2");
}

}  // namespace
}  // namespace vellomar
