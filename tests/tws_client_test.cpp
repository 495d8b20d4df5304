// The TWS session against a fake TWS: a stream cut into any pieces, unknown
// and malformed frames, errors tied to requests, a silent TWS, signals during
// the handshake, a corrupt length, a session TWS ends and P&L subscriptions.
#include <pthread.h>
#include <signal.h>

#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/tws_client.h"
#include "support/fake_tws.h"

namespace vellomar::tws {
namespace {

using testing::FakeTws;
using ::testing::HasSubstr;
namespace server = testing::tws_server;

// Connects with client id 7, which the first test reads back from the fake. The long default
// timeouts keep a slow machine from failing tests that are not about time.
std::shared_ptr<TwsClient> connect_to(const FakeTws& fake, std::chrono::milliseconds request_timeout =
                                                                std::chrono::seconds(5)) {
  auto client = TwsClient::connect(fake.address(), 7, {.handshake_timeout = std::chrono::seconds(5),
                                                        .request_timeout = request_timeout});
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and signalled by a null pointer. Callers therefore check the client before using it.
  EXPECT_TRUE(client.has_value()) << client.error();
  return client ? *client : nullptr;
}

// Joins several encoded frames into one string, so a test can decide for itself how the bytes are
// divided over writes.
std::string frames(std::initializer_list<Fields> list) {
  std::string bytes;
  for (const auto& fields : list) bytes += encode_frame(fields);
  return bytes;
}

TEST(TwsClient, StartsTheSessionAndCountsOrderIdsFromTws) {
  FakeTws fake({.next_valid_id = 500});
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->server_version(), 176);
  EXPECT_EQ(fake.hello_version(), "v176");
  EXPECT_EQ(fake.client_id(), 7);
  // The first id is the one TWS announced, 500, and the next call continues with 501.
  EXPECT_EQ(client->next_order_id(), 500);
  EXPECT_EQ(client->next_order_id(), 501);
  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  EXPECT_EQ(*accounts, std::vector<std::string>{"DU123456"});
}

TEST(TwsClient, ReadsAnswersCutIntoAnyPieces) {
  FakeTws fake;
  // Four frames are sent, but only the last answers the request. The others must be passed over
  // without ending the session; the error carries id -1, so it belongs to no request and must not
  // fail this one.
  fake.on(out::kReqManagedAccts, [](const Fields&, FakeTws& tws) {
    std::string bytes = frames({{"77", "1", "x"},  // an id nobody reads
                                {"3", "oops"},      // a truncated ORDER_STATUS
                                server::err_msg(-1, 2104, "Market data farm connection is OK:usfarm"),
                                server::managed_accts({"DU1", "DU2"})});
    // One write per byte, so a read may end inside a length prefix or a field, and the client has
    // to keep the partial frame until the rest arrives.
    for (char byte : bytes) tws.send_raw(std::string_view(&byte, 1));
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU1", "DU2"}));
}

TEST(TwsClient, ReadsSeveralAnswersInOneWrite) {
  FakeTws fake;
  // The opposite of the previous test: three frames in a single write, so bytes left over after
  // the first frame must be kept and decoded too.
  fake.on(out::kReqPositions, [](const Fields&, FakeTws& tws) {
    tws.send_raw(frames({server::position_data({.account = "DU1", .con_id = 1, .symbol = "A", .quantity = 1}),
                         server::position_data({.account = "DU1", .con_id = 2, .symbol = "B", .quantity = -0.5}),
                         server::position_end()}));
  });
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto rows = client->positions();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].position, -0.5);
  // The client has to end the position subscription itself once it has the complete list.
  EXPECT_TRUE(fake.wait_for(out::kCancelPositions, 1));
}

TEST(TwsClient, AnErrorWithTheRequestIdEndsThatRequest) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto details = client->contract_details("NOPE");
  ASSERT_FALSE(details.has_value());
  EXPECT_THAT(details.error(), HasSubstr("TWS error 200: "));
  // The session is still usable.
  EXPECT_TRUE(client->managed_accounts().has_value());
}

TEST(TwsClient, ASilentTwsTimesTheRequestOut) {
  FakeTws fake;
  // An empty handler takes the place of the fake's normal answer, so the request arrives and
  // nothing comes back.
  fake.on(out::kReqMatchingSymbols, [](const Fields&, FakeTws&) {});
  // Short enough to keep the test quick; the same 200 ms must appear in the error text.
  auto client = connect_to(fake, std::chrono::milliseconds(200));
  ASSERT_TRUE(client);
  auto samples = client->matching_symbols("AA");
  ASSERT_FALSE(samples.has_value());
  EXPECT_EQ(samples.error(), "no answer from TWS within 200 ms");
}

TEST(TwsClient, RefusesTextTwsCannotCarry) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  // The last two bytes are an accented letter in UTF-8 and lie outside ASCII.
  EXPECT_FALSE(client->matching_symbols("caf\xc3\xa9").has_value());
  // The explicit length keeps the zero byte inside the string; without it the text would end after
  // A. In the TWS protocol a zero byte ends a field, so it cannot be part of one.
  EXPECT_FALSE(client->contract_details(std::string("A\0B", 3)).has_value());
  // Waits a moment to show that the refused symbol search was never sent; a refusal after sending
  // would fail here.
  EXPECT_FALSE(fake.wait_for(out::kReqMatchingSymbols, 1, std::chrono::milliseconds(100)));
}

TEST(TwsClient, ACorruptLengthEndsTheSession) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  // Opened before the bad bytes are sent, so there is a stream whose end can be observed.
  auto updates = client->order_updates();
  ASSERT_TRUE(updates.has_value());
  // Read as a big-endian length, these four bytes announce 16,777,216 bytes. The explicit size is
  // needed because the literal contains zero bytes.
  fake.send_raw(std::string("\x01\x00\x00\x00", 4));
  auto received = updates->recv_for(std::chrono::seconds(5));
  EXPECT_EQ(received.status, RecvStatus::Closed);
  EXPECT_TRUE(client->closed());
  EXPECT_EQ(client->managed_accounts().error(), "connection to TWS closed");
}

TEST(TwsClient, StreamsEndWhenTwsClosesTheSession) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU123456");
  ASSERT_TRUE(pnl.has_value());
  fake.close_session();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  RecvStatus status = RecvStatus::Empty;
  // Updates may still be queued before the end, so values are read and passed over. Waiting 100 ms
  // at a time lets the loop check its own 5 second deadline.
  while (status != RecvStatus::Closed && std::chrono::steady_clock::now() < deadline) {
    status = pnl->messages.recv_for(std::chrono::milliseconds(100)).status;
  }
  EXPECT_EQ(status, RecvStatus::Closed);
}

TEST(TwsClient, ADroppedPnlStreamIsCancelled) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  {
    auto pnl = client->pnl("DU123456");
    ASSERT_TRUE(pnl.has_value());
    // Still inside the scope, so the subscription has reached the fake before the stream is
    // dropped at the closing brace.
    ASSERT_TRUE(fake.wait_for(out::kReqPnl, 1));
  }
  // The next update finds nobody listening.
  fake.push_pnl({.daily = 1.0});
  EXPECT_TRUE(fake.wait_for(out::kCancelPnl, 1));
}

TEST(TwsClient, ASignalDuringTheHandshakeDoesNotLiftItsDeadline) {
  // Installed without SA_RESTART, so the signal interrupts the wait it hits.
  struct sigaction quiet {};
  // A handler that does nothing, not SIG_IGN, because an ignored signal would not interrupt the
  // wait.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
  // Held in an optional so that the fake can be destroyed before the thread is joined.
  std::optional<FakeTws> silent(FakeTws::Options{.handshake = FakeTws::Handshake::Silent});
  std::promise<Outcome<std::shared_ptr<TwsClient>>> result;
  auto outcome = result.get_future();
  // The address is copied into the thread, while result is used by reference and must outlive it;
  // the join below ensures that.
  std::thread connecting([&result, address = silent->address()] {
    result.set_value(TwsClient::connect(address, 7, {.handshake_timeout = std::chrono::milliseconds(300)}));
  });
  // One signal while the client waits for the answer; a wait that forgets
  // its deadline afterwards never ends by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Aimed at the connecting thread, as a signal to the process could be delivered to another one.
  // It is sent after about 100 ms of the 300 ms allowed for the handshake.
  pthread_kill(connecting.native_handle(), SIGUSR1);
  const bool ended = outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  silent.reset();  // frees a read left waiting without its deadline
  // Joined before any fatal assertion can leave the test, because destroying a joinable thread
  // ends the process. The old signal action is put back before that point for the same reason of
  // order.
  connecting.join();
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(ended) << "the handshake outlived its deadline";
  auto client = outcome.get();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "timed out waiting for the TWS handshake answer");
}

TEST(TwsClient, ACancelledPnlSubscriptionEndsItsStreamAtOnce) {
  FakeTws fake;
  auto client = connect_to(fake);
  ASSERT_TRUE(client);
  auto pnl = client->pnl("DU123456");
  ASSERT_TRUE(pnl.has_value());
  ASSERT_TRUE(fake.wait_for(out::kReqPnl, 1));
  client->cancel_pnl(pnl->req_id);
  ASSERT_TRUE(fake.wait_for(out::kCancelPnl, 1));
  // The cancel must be the last frame received and carry the subscription's own request id.
  EXPECT_EQ(fake.received().back(), (Fields{std::to_string(out::kCancelPnl), std::to_string(pnl->req_id)}));
  // The subscription's first update may still be queued; then the end comes.
  auto received = pnl->messages.recv_for(std::chrono::seconds(5));
  // Allows for one queued update at most; a second value in place of the end fails the test.
  if (received.status == RecvStatus::Value) received = pnl->messages.recv_for(std::chrono::seconds(5));
  EXPECT_EQ(received.status, RecvStatus::Closed);
}

}  // namespace
}  // namespace vellomar::tws
