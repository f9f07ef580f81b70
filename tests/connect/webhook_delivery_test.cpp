#include "connect/webhook_delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "net/fake_receiver.hpp"
#include "net/http_client.hpp"
#include "net/log_capture.hpp"
#include "net/raw_receiver.hpp"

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

WebhookSender::Options sender_options(std::size_t workers, std::size_t max_pending = 10'000) {
  WebhookSender::Options options;
  options.workers = workers;
  options.max_pending = max_pending;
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
    auto options = sender_options(2);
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
    WebhookSender sender(sender_options(1));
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
  WebhookSender sender(sender_options(2));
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
  WebhookSender sender(sender_options(3));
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

TEST_F(WebhookDeliveryTest, FullQueueDropsWithAWarning) {
  receiver.hold();
  WebhookSender sender(sender_options(1, 1));
  sender.deliver_webhook(delivery(receiver.url("/first")));
  sender.deliver_webhook(delivery(receiver.url("/second")));
  receiver.wait_for_requests(1);
  receiver.release();
  sender.wait_idle();
  ASSERT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.requests()[0].path, "/first");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning|brevano_api::webhooks|webhook delivery to " +
                             receiver.url("/second") + " dropped: too many deliveries pending"});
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
