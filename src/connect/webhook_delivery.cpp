#include "connect/webhook_delivery.hpp"

#include "core/log.hpp"
#include "net/http_client.hpp"

namespace brevano::connect {
namespace {

void warn(const std::string& text) {
  core::target_logger(kWebhookLogTarget)->warn(text);
}

std::optional<net::HttpClient> make_client(const DeliveryPolicy& policy) {
  net::ClientOptions options;
  // The one limit the delivery sets is the request's; the connection is
  // bounded by the same value.
  options.connect_timeout = policy.request_timeout;
  options.total_timeout = policy.request_timeout;
  options.ca_file = policy.ca_file;
  auto client = net::HttpClient::make(std::move(options));
  if (!client) return std::nullopt;
  return std::move(*client);
}

}  // namespace

std::string delivery_warning(std::string_view url) {
  return "webhook delivery to " + std::string(url) + " failed after retries";
}

bool attempt_webhook(const net::HttpClient& client, const WebhookDelivery& delivery, int attempt) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = delivery.url;
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Brevano-Signature", "sha256=" + delivery.signature},
                     {"X-Brevano-Attempt", std::to_string(attempt)}};
  request.body = delivery.body;
  // Only the status counts; the answer's body is never read.
  request.body_mode = net::BodyMode::Skip;
  const auto response = client.send(request);
  return response && response->is_success();
}

bool deliver_webhook_now(const WebhookDelivery& delivery, const DeliveryPolicy& policy) {
  const auto client = make_client(policy);
  if (!client) return false;
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (attempt_webhook(*client, delivery, attempt)) return true;
    std::this_thread::sleep_for(policy.pause_step * attempt);
  }
  return false;
}

struct WebhookSender::Job {
  WebhookDelivery delivery;
  std::optional<net::HttpClient> client;
};

WebhookSender::WebhookSender(Options options) : options_(std::move(options)) {
  const std::size_t workers = options_.workers == 0 ? 1 : options_.workers;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WebhookSender::~WebhookSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WebhookSender::deliver_webhook(WebhookDelivery delivery) {
  auto job = std::make_shared<Job>();
  job->delivery = std::move(delivery);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && unfinished_ < options_.max_pending) {
      ++unfinished_;
      steps_.push({std::chrono::steady_clock::now(), std::move(job), 1});
      wake_.notify_one();
      return;
    }
  }
  warn("webhook delivery to " + job->delivery.url + " dropped: too many deliveries pending");
}

void WebhookSender::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0 || stopping_; });
}

void WebhookSender::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopping_) return;
    if (steps_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = steps_.top().due;
    if (due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    const Step step = steps_.top();
    steps_.pop();
    // Another worker may now wait for the next step's time.
    wake_.notify_one();
    lock.unlock();
    run(step);
    lock.lock();
  }
}

void WebhookSender::run(const Step& step) {
  const auto& policy = options_.policy;
  Job& job = *step.job;
  if (step.attempt > policy.attempts) {
    warn(delivery_warning(job.delivery.url));
    finish();
    return;
  }
  if (step.attempt == 1) {
    job.client = make_client(policy);
    if (!job.client) {
      warn(delivery_warning(job.delivery.url));
      finish();
      return;
    }
  }
  if (attempt_webhook(*job.client, job.delivery, step.attempt)) {
    finish();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    steps_.push({std::chrono::steady_clock::now() + policy.pause_step * step.attempt, step.job,
                 step.attempt + 1});
  }
  wake_.notify_one();
}

void WebhookSender::finish() {
  std::lock_guard lock(mutex_);
  --unfinished_;
  if (unfinished_ == 0) idle_.notify_all();
}

}  // namespace brevano::connect
