#include "connect/webhook_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "net/fake_receiver.hpp"
#include "net/http_client.hpp"
#include "net/log_capture.hpp"
#include "net/raw_receiver.hpp"
#include "net/silent_receiver.hpp"

namespace brevano::connect {
namespace {

using namespace std::chrono_literals;
using testing::FakeReceiver;
using testing::LogCapture;

constexpr std::string_view kBody = R"({"event":"invoice.paid","id":"x"})";

// Short pauses keep the suite quick; the rules are the same.
DeliveryPolicy quick(std::chrono::milliseconds timeout = 5s,
                     std::optional<std::filesystem::path> ca_file = std::nullopt) {
  DeliveryPolicy policy;
  policy.request_timeout = timeout;
  policy.pause_step = 1ms;
  policy.ca_file = std::move(ca_file);
  return policy;
}

WebhookSender::Options sender_options(
    std::size_t max_pending_per_receiver = WebhookSender::Options{}.max_pending_per_receiver,
    std::size_t max_in_flight = 32) {
  WebhookSender::Options options;
  options.max_pending_per_receiver = max_pending_per_receiver;
  options.max_in_flight_per_receiver = max_in_flight;
  options.policy = quick();
  return options;
}

class WebhookDeliveryTest : public ::testing::Test {
 protected:
  WebhookDelivery delivery(std::string url) {
    return {std::move(url), std::string(kBody), core::hmac_sha256_hex("k", kBody)};
  }
  // Hands one delivery to a fresh sender and waits until it has finished.
  void deliver(std::string url, DeliveryPolicy policy = quick()) {
    auto options = sender_options();
    options.policy = std::move(policy);
    WebhookSender sender(options);
    sender.deliver_webhook(delivery(std::move(url)));
    sender.wait_idle();
  }

  std::vector<std::string> attempts() const {
    std::vector<std::string> numbers;
    for (const auto& request : receiver.requests()) {
      numbers.push_back(request.header("X-Brevano-Attempt"));
    }
    return numbers;
  }
  std::vector<std::string> warnings_for(const std::string& url) const {
    return {"warning|brevano_api::webhooks|webhook delivery to " + url + " failed after retries"};
  }

  FakeReceiver receiver;
  LogCapture log{std::string(kWebhookLogTarget)};
};

TEST_F(WebhookDeliveryTest, AttemptsUntilASuccessStatus) {
  struct Case {
    std::vector<int> statuses;
    std::vector<std::string> attempts;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{200}, {"1"}, false},
      {{204}, {"1"}, false},
      {{299}, {"1"}, false},
      {{500, 500, 204}, {"1", "2", "3"}, false},
      {{302, 201}, {"1", "2"}, false},
      {{404}, {"1", "2", "3"}, true},
      {{301, 400, 503}, {"1", "2", "3"}, true},
      {{300, 418, 500}, {"1", "2", "3"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    FakeReceiver fresh;
    LogCapture fresh_log{std::string(kWebhookLogTarget)};
    fresh.script_statuses(c.statuses);
    WebhookSender sender(sender_options());
    sender.deliver_webhook(delivery(fresh.url()));
    sender.wait_idle();
    std::vector<std::string> numbers;
    for (const auto& request : fresh.requests()) {
      numbers.push_back(request.header("X-Brevano-Attempt"));
      // Every attempt carries the same bytes and signature.
      EXPECT_EQ(request.body, kBody);
      EXPECT_EQ(request.header("X-Brevano-Signature"),
                "sha256=" + core::hmac_sha256_hex("k", kBody));
      EXPECT_EQ(request.header("Content-Type"), "application/json");
      EXPECT_FALSE(request.has_header("Accept"));
      EXPECT_EQ(request.method, "POST");
    }
    EXPECT_EQ(numbers, c.attempts);
    const auto expected = c.warned ? warnings_for(fresh.url()) : std::vector<std::string>{};
    EXPECT_EQ(fresh_log.lines(), expected);
  }
}

TEST_F(WebhookDeliveryTest, UnusableUrlsFailWithoutTraffic) {
  const std::string port = std::to_string(receiver.port());
  for (const std::string& url :
       std::vector<std::string>{"ftp://127.0.0.1:" + port + "/hook", "http://",
                                "127.0.0.1:" + port + "/hook", " " + receiver.url(), "not a url"}) {
    SCOPED_TRACE(url);
    LogCapture fresh_log{std::string(kWebhookLogTarget)};
    deliver(url);
    EXPECT_EQ(fresh_log.lines(), warnings_for(url));
  }
  EXPECT_TRUE(receiver.requests().empty());
}

TEST_F(WebhookDeliveryTest, SilentReceiverTimesOutEachAttempt) {
  receiver.hold();
  deliver(receiver.url(), quick(200ms));
  receiver.release();
  EXPECT_EQ(attempts(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(log.lines(), warnings_for(receiver.url()));
}

TEST_F(WebhookDeliveryTest, NoClientNoAttempt) {
  deliver(receiver.url(), quick(5s, "/nonexistent/ca.pem"));
  EXPECT_TRUE(receiver.requests().empty());
  EXPECT_EQ(log.lines(), warnings_for(receiver.url()));
}

TEST_F(WebhookDeliveryTest, HandingOverNeverWaits) {
  receiver.hold();
  WebhookSender sender(sender_options());
  // Returns while the receiver has not answered: were it waiting, the
  // wait below could never be reached.
  sender.deliver_webhook(delivery(receiver.url("/a")));
  receiver.wait_for_requests(1);
  receiver.release();
  sender.wait_idle();
  EXPECT_EQ(attempts(), std::vector<std::string>{"1"});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(WebhookDeliveryTest, ManyEventsEachArriveOnce) {
  WebhookSender sender(sender_options());
  receiver.script_statuses({500, 200});  // the very first request fails, all others pass
  for (int i = 0; i < 40; ++i) {
    sender.deliver_webhook(delivery(receiver.url("/e" + std::to_string(i))));
  }
  sender.wait_idle();
  std::map<std::string, std::vector<std::string>> attempts_per_event;
  for (const auto& request : receiver.requests()) {
    attempts_per_event[request.path].push_back(request.header("X-Brevano-Attempt"));
  }
  ASSERT_EQ(attempts_per_event.size(), 40u);
  int retried = 0;
  for (const auto& [path, numbers] : attempts_per_event) {
    if (numbers.size() == 2) {
      ++retried;
      EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"})) << path;
    } else {
      EXPECT_EQ(numbers, std::vector<std::string>{"1"}) << path;
    }
  }
  EXPECT_EQ(retried, 1);
  EXPECT_TRUE(log.lines().empty());
}

// A burst of far more events than a receiver takes at once waits its turn
// instead of being dropped: a receiver that answers each in time gets every
// one, once.
TEST(WebhookBurst, ABurstToASlowReceiverIsDeliveredWhole) {
  FakeReceiver slow;
  LogCapture log{std::string(kWebhookLogTarget)};
  WebhookSender::Options options;
  options.policy = quick();
  WebhookSender sender(options);
  constexpr std::size_t kEvents = 2'000;
  // Nothing is answered until the whole burst has been handed over, so all
  // but the attempts in flight are waiting at once.
  slow.hold();
  for (std::size_t i = 0; i < kEvents; ++i) {
    sender.deliver_webhook({slow.url(), R"({"n":)" + std::to_string(i) + "}", "00"});
  }
  slow.release();
  sender.wait_idle();
  std::set<std::string> bodies;
  for (const auto& request : slow.requests()) bodies.insert(request.body);
  EXPECT_EQ(bodies.size(), kEvents);
  EXPECT_EQ(slow.requests().size(), kEvents);
  EXPECT_TRUE(log.lines().empty());
}

// By default a receiver may have 100,000 events under way: a burst that size
// of typical events (a body of 256 bytes, the reference of an integration
// sale among its members) is held whole while the receiver has not answered
// one.
TEST(WebhookBurst, TheDefaultBoundsHoldABurstOf100000) {
  FakeReceiver slow;
  LogCapture log{std::string(kWebhookLogTarget)};
  slow.hold();
  {
    WebhookSender sender;
    const std::string body(256, 'b');
    const std::string signature(64, 'a');
    for (int i = 0; i < 100'000; ++i) sender.deliver_webhook({slow.url(), body, signature});
    EXPECT_TRUE(log.lines().empty());
    // The sender goes first, dropping the events unfinished.
  }
  slow.release();
}

std::string dropped_line(const std::string& url, std::size_t waiting,
                         WaitingIn unit = WaitingIn::Events) {
  return "warning|brevano_api::webhooks|webhook delivery to " + url + " dropped unsent (" +
         std::to_string(waiting) + (unit == WaitingIn::Bytes ? " bytes" : "") + " waiting)";
}

// An event beyond a bound is dropped as it is handed over, with a warning of
// its own that says no attempt was made; the events held all arrive, and
// room that frees up is used again. The bounds in bytes count each event
// as event_bytes() says; they never refuse an event while they hold nothing.
TEST(WebhookBounds, AnEventBeyondABoundIsDroppedUnsent) {
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
  const auto bytes = [](std::size_t body) { return WebhookSender::event_bytes(body, 2); };
  struct Sent {
    int to;  // receiver 0 or 1
    std::size_t body = kBody.size();
  };
  struct Dropped {
    int to;
    std::size_t waiting;
    WaitingIn unit = WaitingIn::Events;
  };
  struct Case {
    std::string name;
    std::size_t per_receiver;
    std::size_t all;
    std::size_t per_receiver_bytes;
    std::size_t all_bytes;
    // In the order handed over.
    std::vector<Sent> events;
    std::vector<Dropped> dropped;
    std::array<std::size_t, 2> delivered;
  };
  const std::vector<Case> cases = {
      {"the receiver's bound",
       2,
       100,
       kAny,
       kAny,
       {{0}, {0}, {0}, {1}, {0}},
       {{0, 2}, {0, 2}},
       {2, 1}},
      {"the bound over all receivers",
       10,
       3,
       kAny,
       kAny,
       {{0}, {0}, {1}, {1}, {0}},
       {{1, 3}, {0, 3}},
       {2, 1}},
      {"both met: the receiver's counts",
       2,
       2,
       kAny,
       kAny,
       {{0}, {0}, {0}, {1}},
       {{0, 2}, {1, 2}},
       {2, 0}},
      {"the receiver's bytes",
       100,
       100,
       bytes(1000) * 5 / 2,
       kAny,
       {{0, 1000}, {0, 1000}, {0, 1000}, {1, 1000}, {0, 10}},
       {{0, 2 * bytes(1000), WaitingIn::Bytes}},
       {3, 1}},
      {"an event that just fits the receiver's bytes",
       100,
       100,
       bytes(1000) + bytes(10),
       kAny,
       {{0, 1000}, {0, 10}, {0, 0}},
       {{0, bytes(1000) + bytes(10), WaitingIn::Bytes}},
       {2, 0}},
      {"the bytes over all receivers",
       100,
       100,
       kAny,
       bytes(1000) * 5 / 2,
       {{0, 1000}, {1, 1000}, {1, 1000}, {0, 1000}, {0, 10}},
       {{1, 2 * bytes(1000), WaitingIn::Bytes}, {0, 2 * bytes(1000), WaitingIn::Bytes}},
       {2, 1}},
      {"the events' count before their bytes",
       1,
       100,
       1,
       kAny,
       {{0, 1000}, {0, 1000}},
       {{0, 1}},
       {1, 0}},
      // However large, an event is taken while nothing is held; once it is,
      // the next is refused by the receiver's bound and, for another
      // receiver, by the bound over all.
      {"nothing held: an event of any size",
       100,
       100,
       100,
       100,
       {{0, 100'000}, {0, 10}, {1, 10}},
       {{0, bytes(100'000), WaitingIn::Bytes}, {1, bytes(100'000), WaitingIn::Bytes}},
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<FakeReceiver, 2> receivers;
    LogCapture log{std::string(kWebhookLogTarget)};
    auto options = sender_options(c.per_receiver);
    options.max_pending = c.all;
    options.max_pending_bytes_per_receiver = c.per_receiver_bytes;
    options.max_pending_bytes = c.all_bytes;
    WebhookSender sender(options);
    for (auto& receiver : receivers) receiver.hold();
    for (const auto& event : c.events) {
      sender.deliver_webhook({receivers[event.to].url(), std::string(event.body, 'b'), "00"});
    }
    std::vector<std::string> expected;
    for (const auto& dropped : c.dropped) {
      expected.push_back(dropped_line(receivers[dropped.to].url(), dropped.waiting, dropped.unit));
    }
    EXPECT_EQ(log.lines(), expected);
    for (auto& receiver : receivers) receiver.release();
    sender.wait_idle();
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      EXPECT_EQ(receivers[i].requests().size(), c.delivered[i]) << i;
    }
    sender.deliver_webhook({receivers[0].url(), std::string(kBody), "00"});
    sender.wait_idle();
    EXPECT_EQ(receivers[0].requests().size(), c.delivered[0] + 1);
    EXPECT_EQ(log.lines(), expected);
  }
}

// With the default bounds, large events (an integration sale's reference of
// 1 MiB) to a receiver that never answers stop at the receiver's 64 MiB: 31
// of them, each counted for twice its body; another receiver still takes
// its own.
TEST(WebhookBounds, TheDefaultBoundsHoldLargeEventsByTheirBytes) {
  testing::SilentReceiver hung;
  FakeReceiver other;
  LogCapture log{std::string(kWebhookLogTarget)};
  WebhookSender::Options options;
  // No attempt ends while the test looks.
  options.policy = quick(60s);
  WebhookSender sender(options);
  const std::string body(std::size_t{1} << 20, 'r');
  const std::string signature(64, 'a');
  for (int i = 0; i < 40; ++i) sender.deliver_webhook({hung.url(), body, signature});
  // Each counted for its body twice, its signature and 64 bytes.
  const std::size_t held = 31 * (2 * body.size() + signature.size() + 64);
  const std::vector<std::string> expected(9, dropped_line(hung.url(), held, WaitingIn::Bytes));
  EXPECT_EQ(log.lines(), expected);
  sender.deliver_webhook({other.url(), body, signature});
  other.wait_for_requests(1);
  EXPECT_EQ(other.requests()[0].body, body);
  EXPECT_EQ(log.lines(), expected);
}

// Per receiver URL only so many attempts are open at once; the others wait
// their turn and go out, in the order handed over, as answers come.
TEST_F(WebhookDeliveryTest, AReceiverHasAFewAttemptsOpenAtOnce) {
  testing::SilentReceiver slow;
  WebhookSender sender(sender_options(1'000, 2));
  for (int i = 0; i < 5; ++i) sender.deliver_webhook({slow.url(), std::to_string(i), "00"});
  // Once another receiver's later event has arrived, any attempt to the
  // slow one beyond its two would have gone out too.
  sender.deliver_webhook(delivery(receiver.url()));
  receiver.wait_for_requests(1);
  slow.wait_for_requests(2);
  EXPECT_EQ(slow.requests().size(), 2u);
  slow.answer_waiting();
  slow.wait_for_requests(4);
  EXPECT_EQ(slow.requests().size(), 4u);
  slow.answer_waiting();
  slow.wait_for_requests(5);
  slow.answer_waiting();
  sender.wait_idle();
  std::vector<std::string> bodies;
  for (const auto& request : slow.requests()) bodies.push_back(request.substr(request.size() - 1));
  // Within a turn of two the order is the network's.
  std::sort(bodies.begin(), bodies.begin() + 2);
  std::sort(bodies.begin() + 2, bodies.begin() + 4);
  EXPECT_EQ(bodies, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_TRUE(log.lines().empty());
}

// A receiver that accepts and never answers holds up only its own events:
// with more of them waiting than any sender could have threads, an event
// for another receiver still arrives before any of theirs has ended.
TEST(WebhookReceivers, AHungReceiverDelaysOnlyItsOwnEvents) {
  testing::SilentReceiver hung;
  FakeReceiver fast;
  LogCapture log{std::string(kWebhookLogTarget)};
  WebhookSender::Options options;
  // Long enough that no hung attempt can end while the test looks.
  options.policy = quick(60s);
  WebhookSender sender(options);
  const auto event = [](std::string url) {
    return WebhookDelivery{std::move(url), std::string(kBody), "00"};
  };
  constexpr int kHung = 100;
  for (int i = 0; i < kHung; ++i) sender.deliver_webhook(event(hung.url()));
  sender.deliver_webhook(event(fast.url()));

  fast.wait_for_requests(1);
  EXPECT_EQ(hung.abandoned(), 0u);
  EXPECT_TRUE(log.lines().empty());
  for (const auto& request : hung.requests()) {
    EXPECT_NE(request.find("X-Brevano-Attempt: 1\r\n"), std::string::npos);
  }
}

TEST(WebhookAttempt, ExactRequestBytes) {
  testing::RawReceiver raw;
  const std::string signature = core::hmac_sha256_hex("k", kBody);
  const auto client = net::HttpClient::make();
  ASSERT_TRUE(client);
  EXPECT_TRUE(attempt_webhook(*client, {raw.url("/in?a=1"), std::string(kBody), signature}, 2));
  const auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Our three headers in the order of the table; besides them only what
  // HTTP itself needs.
  EXPECT_EQ(requests[0],
            "POST /in?a=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(raw.port()) +
                "\r\n"
                "Content-Type: application/json\r\n"
                "X-Brevano-Signature: sha256=" +
                signature +
                "\r\n"
                "X-Brevano-Attempt: 2\r\n"
                "Content-Length: " +
                std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody));
}

TEST(WebhookDeliverNow, ReportsTheOutcome) {
  FakeReceiver receiver;
  const WebhookDelivery event{receiver.url(), std::string(kBody), "00"};
  receiver.script_statuses({503, 202});
  EXPECT_TRUE(deliver_webhook_now(event, quick()));
  receiver.script_statuses({418});
  EXPECT_FALSE(deliver_webhook_now(event, quick()));
  EXPECT_EQ(receiver.requests().size(), 5u);
  EXPECT_FALSE(deliver_webhook_now(event, quick(5s, "/nonexistent")));
  EXPECT_EQ(receiver.requests().size(), 5u);
}

}  // namespace
}  // namespace brevano::connect
