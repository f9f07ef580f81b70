// Webhook delivery: carrying one signed event body to a company's receiver.
//
// An attempt is one POST with exactly the headers Content-Type,
// X-Brevano-Signature and X-Brevano-Attempt, in that order, and the body
// bytes unchanged; it succeeds on an answer from 200 to 299 (redirects are
// not followed, so a 3xx fails). An event gets up to three attempts; after
// failed attempt n the delivery pauses 400 x n milliseconds (after the third
// too), and when every attempt failed it writes one warning, target
// "brevano_api::webhooks": "webhook delivery to <url> failed after retries".
// Nothing about a delivery is stored.
//
// WebhookSender runs deliveries on a small fixed set of threads. Pauses are
// timers in its queue, not sleeping threads, so a slow receiver holds a
// thread only while an attempt is in flight (at most the 5-second time-out).
// Handing a delivery over never waits. Deliveries still queued when the
// sender is destroyed are dropped, as they would be when the process ends.
// All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevano::net {
class HttpClient;
}

namespace brevano::connect {

// What the dispatch hands over: the URL exactly as configured (untrimmed),
// the event body bytes and their 64-digit HMAC-SHA256 signature.
struct WebhookDelivery {
  std::string url;
  std::string body;
  std::string signature;
};

struct DeliveryPolicy {
  int attempts = 3;
  // For the whole request, from connecting until the head of the answer.
  std::chrono::milliseconds request_timeout{5000};
  // The pause after failed attempt n is n times this.
  std::chrono::milliseconds pause_step{400};
  // Certificates to trust instead of the system store (tests only).
  std::optional<std::filesystem::path> ca_file;
};

// The delivery warning's target and text.
inline constexpr std::string_view kWebhookLogTarget = "brevano_api::webhooks";
std::string delivery_warning(std::string_view url);

// One attempt (numbered from 1); true when the receiver answered 2xx.
bool attempt_webhook(const net::HttpClient& client, const WebhookDelivery& delivery, int attempt);

// Every attempt with its pauses in the caller's thread, without the
// warning: true once an attempt succeeds, false after the last pause, or at
// once when no client can be made. The webhook test endpoint uses it.
bool deliver_webhook_now(const WebhookDelivery& delivery, const DeliveryPolicy& policy = {});

class WebhookSender {
 public:
  struct Options {
    std::size_t workers = 4;
    // Deliveries accepted and not finished; beyond this a new one is
    // dropped with a warning rather than let memory grow without bound.
    std::size_t max_pending = 10'000;
    DeliveryPolicy policy;
  };

  WebhookSender() : WebhookSender(Options{}) {}
  explicit WebhookSender(Options options);
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Starts the delivery and returns at once; its outcome is seen only by
  // the receiver and, on failure, in the log.
  void deliver_webhook(WebhookDelivery delivery);

  // Blocks until every delivery handed over so far has finished.
  void wait_idle();

 private:
  struct Job;
  struct Step {
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<Job> job;
    int attempt;  // 1..attempts; attempts + 1 writes the warning
    bool operator>(const Step& other) const { return due > other.due; }
  };

  void work();
  void run(const Step& step);
  void finish();

  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::priority_queue<Step, std::vector<Step>, std::greater<>> steps_;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brevano::connect
