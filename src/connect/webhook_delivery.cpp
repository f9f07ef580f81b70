#include "connect/webhook_delivery.hpp"

#include <thread>

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/transfer_loop.hpp"

namespace brevano::connect {
namespace {

void warn(const std::string& text) {
  core::target_logger(kWebhookLogTarget)->warn(text);
}

std::optional<net::HttpClient> make_client(const DeliveryPolicy& policy) {
  // The one limit the delivery sets is the request's; the connection is
  // bounded by the same value.
  auto options = net::limited_to(policy.request_timeout);
  options.ca_file = policy.ca_file;
  auto client = net::HttpClient::make(std::move(options));
  if (!client) return std::nullopt;
  return std::move(*client);
}

}  // namespace

std::string delivery_warning(std::string_view url) {
  return "webhook delivery to " + std::string(url) + " failed after retries";
}

net::HttpRequest webhook_request(const WebhookDelivery& delivery, int attempt) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = delivery.url;
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Brevano-Signature", "sha256=" + delivery.signature},
                     {"X-Brevano-Attempt", std::to_string(attempt)}};
  request.body = delivery.body;
  // Only the status counts; the answer's body is never read.
  request.body_mode = net::BodyMode::Skip;
  return request;
}

bool attempt_webhook(const net::HttpClient& client, const WebhookDelivery& delivery, int attempt) {
  const auto response = client.send(webhook_request(delivery, attempt));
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
  net::HttpClient client;
  int attempt = 1;
};

WebhookSender::WebhookSender(Options options) : options_(std::move(options)) {
  // Without a loop every event meets the fate of one whose client cannot
  // be made: the warning, and no attempt.
  if (auto loop = net::TransferLoop::start()) loop_ = std::move(*loop);
}

WebhookSender::~WebhookSender() {
  // Ends the attempts in flight and drops the pauses before the lanes go.
  loop_.reset();
}

void WebhookSender::deliver_webhook(WebhookDelivery delivery) {
  auto client = make_client(options_.policy);
  std::vector<std::shared_ptr<Job>> turns;
  bool accepted = false;
  if (client && loop_) {
    auto job = std::make_shared<Job>(std::move(delivery), std::move(*client));
    std::lock_guard lock(mutex_);
    const auto [at, added] = lanes_.try_emplace(job->delivery.url);
    Lane& lane = at->second;
    if (lane.pending < options_.max_pending_per_receiver) {
      ++lane.pending;
      ++unfinished_;
      lane.waiting.push_back(std::move(job));
      turns = take_turns(lane);
      accepted = true;
    } else {
      delivery = std::move(job->delivery);
      if (added) lanes_.erase(at);
    }
  }
  if (!accepted) {
    warn(delivery_warning(delivery.url));
    return;
  }
  start(turns);
}

void WebhookSender::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

std::vector<std::shared_ptr<WebhookSender::Job>> WebhookSender::take_turns(Lane& lane) {
  std::vector<std::shared_ptr<Job>> turns;
  while (!lane.waiting.empty() && lane.in_flight < options_.max_in_flight_per_receiver) {
    turns.push_back(std::move(lane.waiting.front()));
    lane.waiting.pop_front();
    ++lane.in_flight;
  }
  return turns;
}

void WebhookSender::start(const std::vector<std::shared_ptr<Job>>& jobs) {
  for (const auto& job : jobs) {
    loop_->send(job->client, webhook_request(job->delivery, job->attempt),
                [this, job](const net::HttpResult<net::HttpResponse>& answer) {
                  answered(job, answer && answer->is_success());
                });
  }
}

void WebhookSender::answered(const std::shared_ptr<Job>& job, bool delivered) {
  std::vector<std::shared_ptr<Job>> turns;
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_.at(job->delivery.url);
    --lane.in_flight;
    turns = take_turns(lane);
    if (delivered) end(job->delivery.url);
  }
  start(turns);
  if (delivered) return;
  // The pause holds no connection: the lane's next delivery has its turn.
  loop_->at(std::chrono::steady_clock::now() + options_.policy.pause_step * job->attempt,
            [this, job] { paused(job); });
}

void WebhookSender::paused(const std::shared_ptr<Job>& job) {
  if (job->attempt >= options_.policy.attempts) {
    warn(delivery_warning(job->delivery.url));
    std::lock_guard lock(mutex_);
    end(job->delivery.url);
    return;
  }
  ++job->attempt;
  std::vector<std::shared_ptr<Job>> turns;
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_.at(job->delivery.url);
    // A retry goes before the deliveries that have not had an attempt yet.
    lane.waiting.push_front(job);
    turns = take_turns(lane);
  }
  start(turns);
}

void WebhookSender::end(const std::string& url) {
  const auto at = lanes_.find(url);
  if (--at->second.pending == 0) lanes_.erase(at);
  if (--unfinished_ == 0) idle_.notify_all();
}

}  // namespace brevano::connect
