/*
 * Builds the channel's URL and Host value, opens the socket and turns text frames into broker
 * events. Both phases decode through frame_events: while connecting, drain applies the events to a
 * TradingState on the calling thread; afterwards read_until_ended sends them through an event
 * channel from a detached thread. start_push_reader takes the socket over by unique_ptr, so
 * draining has to be finished before it is called. A process-wide count of running readers lets
 * wait_for_push_readers tell when they are gone.
 */
#include "dxtrade/push_channel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "diagnostics.h"
#include "dxtrade/frames.h"
#include "running_threads.h"

namespace vellomar::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEndpoint =
    "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

// The search resumes behind the inserted text, so a replacement is not searched again. `from` must
// not be empty: an empty pattern matches at any position and the loop would keep finding it.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The events of one frame; whether one of them was an accounts message.
struct FrameEvents {
  std::optional<std::string> tracking_id;
  std::vector<BrokerEvent> events;
  bool accounts = false;
};

FrameEvents frame_events(std::string_view text) {
  SplitFrame split = split_frame(text);
  FrameEvents out{std::move(split.tracking_id), {}, false};
  for (auto& message : split.messages) {
    for (auto& event : message_events(std::move(message))) {
      out.accounts = out.accounts || std::holds_alternative<events::Accounts>(event);
      out.events.push_back(std::move(event));
    }
  }
  return out;
}

// Replace lets the latest id win, KeepFirst fills in an id only while none is held, and Ignore
// leaves the string untouched.
enum class TrackingRule { Replace, KeepFirst, Ignore };

// Reads until `until` (checked before each read, so the last read may end
// later); true when a frame carried accounts and `stop_at_accounts` is set.
bool drain(PushSocket& channel, TradingState& state, std::string& tracking_id, Clock::time_point until,
           std::chrono::milliseconds read_timeout, TrackingRule rule, bool stop_at_accounts) {
  // With the default 12 s window and 15 s read limit, a read begun just before the end can stretch
  // the first drain to nearly 27 s.
  while (Clock::now() <= until) {
    PushSocket::Message message = channel.read(read_timeout);
    if (message.kind == PushSocket::Kind::TimedOut || message.kind == PushSocket::Kind::Binary) continue;
    if (message.kind != PushSocket::Kind::Text) return false;
    FrameEvents frame = frame_events(message.data);
    if (frame.tracking_id && (rule == TrackingRule::Replace || (rule == TrackingRule::KeepFirst && tracking_id.empty()))) {
      tracking_id = std::move(*frame.tracking_id);
    }
    // The whole frame is applied before the accounts check, so events that follow the accounts
    // message in the same frame are not lost.
    for (auto& event : frame.events) state.apply(std::move(event));
    if (stop_at_accounts && frame.accounts) return true;
  }
  return false;
}

RunningThreads& running_readers() {
  // Allocated once and not deleted, because a detached reader may still call ended() while static
  // objects are destroyed at exit.
  static auto* readers = new RunningThreads;
  return *readers;
}

void read_until_ended(std::unique_ptr<PushSocket> channel, EventSender events, PushTimeouts timeouts,
                      EventObserver observe) {
  while (true) {
    PushSocket::Message message = channel->read(timeouts.reader_read);
    switch (message.kind) {
      case PushSocket::Kind::Text: {
        for (auto& event : frame_events(message.data).events) {
          if (observe) observe(event);
          // False means the receiver is gone. The observer has to run first, since the event is
          // moved away here and the receiver may handle it at once.
          if (!events.send(std::move(event))) return close_push_channel(*channel, timeouts);
        }
        break;
      }
      case PushSocket::Kind::TimedOut:
        // On a silent channel this send is what reveals a dropped receiver, by default after a 5 s
        // wait. Heartbeats bypass the observer.
        if (!events.send(events::Heartbeat{})) return close_push_channel(*channel, timeouts);
        break;
      case PushSocket::Kind::Close:
        log_plain("[ws] Server sent Close frame — stream ending");
        return close_push_channel(*channel, timeouts);
      case PushSocket::Kind::Failed:
        log_plain(fmt::format("[ws] Stream error (closing): {}", message.data));
        return close_push_channel(*channel, timeouts);
      case PushSocket::Kind::Binary:
        break;
    }
  }
}

}  // namespace

std::string push_channel_url(std::string_view base_url) {
  std::string url = replace_all(std::string(base_url), "https://", "wss://");
  url = replace_all(std::move(url), "http://", "ws://");
  return fmt::format(fmt::runtime(kEndpoint), url, "0");
}

std::string push_host_value(std::string_view base_url) {
  const std::size_t scheme = base_url.find("://");
  if (scheme == std::string_view::npos) return std::string(base_url.substr(0, base_url.find('/')));
  std::string_view rest = base_url.substr(scheme + 3);
  return std::string(rest.substr(0, std::min(rest.find('/'), rest.find("://"))));
}

Result<PushHandshake> open_push_channel(std::string_view base_url, std::string_view cookie_header,
                                        const PushTimeouts& timeouts) {
  PushRequest request{.url = push_channel_url(base_url),
                      .host = push_host_value(base_url),
                      .cookie = std::string(cookie_header),
                      .origin = std::string(base_url)};
  auto channel = PushSocket::open(request, timeouts.open);
  if (!channel) return fail(channel.error());
  PushHandshake handshake{std::move(*channel), {}, {}};
  const auto first_end = Clock::now() + timeouts.first_drain;
  if (drain(*handshake.channel, handshake.state, handshake.tracking_id, first_end, timeouts.handshake_read,
            TrackingRule::Replace, true)) {
    // Runs only when the first drain saw accounts. KeepFirst stops a later frame from replacing an
    // id already found.
    drain(*handshake.channel, handshake.state, handshake.tracking_id, Clock::now() + timeouts.second_drain,
          timeouts.handshake_read, TrackingRule::KeepFirst, false);
  }
  handshake.state.status = "Connected";
  return handshake;
}

void drain_push_channel(PushSocket& channel, TradingState& state, std::chrono::milliseconds window,
                        std::chrono::milliseconds read_timeout) {
  std::string ignored;
  drain(channel, state, ignored, Clock::now() + window, read_timeout, TrackingRule::Ignore, false);
}

void close_push_channel(PushSocket& channel, const PushTimeouts& timeouts) { channel.close(timeouts.write); }

Result<void> send_text(PushSocket& channel, std::string_view text, const PushTimeouts& timeouts) {
  return channel.send_text(text, timeouts.write);
}

Result<EventReceiver> start_push_reader(std::unique_ptr<PushSocket> channel, const PushTimeouts& timeouts,
                                        EventObserver observe) {
  auto [sender, receiver] = make_channel<BrokerEvent>();
  // Counted before the thread exists, so a wait begun right after this call cannot miss a reader
  // that has not run yet; the catch block takes the count back.
  running_readers().started();
  try {
    std::thread([channel = std::move(channel), sender = std::move(sender), timeouts,
                 observe = std::move(observe)]() mutable {
      // The socket and the sender are moved into the call and destroyed by the time it is over, so
      // ended() reports a reader that holds neither any more.
      read_until_ended(std::move(channel), std::move(sender), timeouts, std::move(observe));
      running_readers().ended();
    }).detach();
  } catch (const std::system_error& e) {
    running_readers().ended();
    return fail(Error::io(fmt::format("cannot start the push-channel reader: {}", e.what())));
  }
  return std::move(receiver);
}

bool wait_for_push_readers(std::chrono::milliseconds limit) { return running_readers().wait_for_none(limit); }

}  // namespace vellomar::dxtrade
