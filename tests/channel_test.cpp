/*
 * Exercises a channel made as a sender and receiver pair: order across threads, queueing, and what
 * each end sees once the other goes away. Tests end one side by moving it into a local that dies
 * at the closing brace, so the original binding no longer holds the channel open. Reading an empty
 * queue gives Empty while a sender lives and Closed once none is left.
 */
#include "channel.h"

#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversEverySendersValuesInTheirOrder) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::jthread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, s = sender]() mutable {
      for (int i = 0; i < 1000; ++i) s.send(p * 1000 + i);
    });
  }
  { auto drop = std::move(sender); }
  // Joins the four threads, so all sends are over before the first read and the loop ends on
  // Closed.
  producers.clear();

  std::vector<int> last_seen(4, -1);
  int count = 0;
  for (;;) {
    auto got = receiver.recv_for(1s);
    if (got.status != RecvStatus::Value) {
      EXPECT_EQ(got.status, RecvStatus::Closed);
      break;
    }
    // Each value carries its producer: 2005 / 1000 is 2. Starting last_seen at -1 lets the first 0
    // pass.
    const int producer = *got.value / 1000;
    EXPECT_GT(*got.value, last_seen[producer]);
    last_seen[producer] = *got.value;
    ++count;
  }
  EXPECT_EQ(count, 4000);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(sender.send("kept"));
  { auto drop = std::move(receiver); }
  EXPECT_FALSE(sender.send("lost"));
}

TEST(ChannelTest, QueuedValuesOutliveTheSendersThenClosed) {
  auto [sender, receiver] = make_channel<int>();
  sender.send(1);
  sender.send(2);
  { auto drop = std::move(sender); }
  EXPECT_EQ(*receiver.try_recv().value, 1);
  EXPECT_EQ(*receiver.try_recv().value, 2);
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Closed);
}

TEST(ChannelTest, TakeQueuedTakesWhatIsQueuedAndLeavesLaterValues) {
  auto [sender, receiver] = make_channel<int>();
  sender.send(1);
  sender.send(2);
  EXPECT_EQ(receiver.take_queued(), (std::deque<int>{1, 2}));
  sender.send(3);
  EXPECT_EQ(receiver.take_queued(), (std::deque<int>{3}));
  EXPECT_TRUE(receiver.take_queued().empty());
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
}

TEST(ChannelTest, EmptyWhileASenderLives) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
  EXPECT_EQ(receiver.recv_for(5ms).status, RecvStatus::Empty);
  auto copy = sender;
  { auto drop = std::move(sender); }
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);  // the copy still counts
}

}  // namespace
}  // namespace vellomar
