#include "connect/webhook_delivery.hpp"

#include <algorithm>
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

// Whether `more` bytes would take a bound in bytes that holds `held` past
// `bound`; never while it holds nothing.
bool past_bound(std::size_t held, std::size_t more, std::size_t bound) {
  return held != 0 && (held >= bound || more > bound - held);
}

}  // namespace

std::string delivery_warning(std::string_view url) {
  return "webhook delivery to " + std::string(url) + " failed after retries";
}

std::string dropped_warning(std::string_view url, std::size_t waiting, WaitingIn unit) {
  return "webhook delivery to " + std::string(url) + " dropped unsent (" + std::to_string(waiting) +
         (unit == WaitingIn::Bytes ? " bytes" : "") + " waiting)";
}

net::HttpRequest webhook_request(std::string_view url, std::string_view body,
                                 std::string_view signature, int attempt) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Brevano-Signature", "sha256=" + std::string(signature)},
                     {"X-Brevano-Attempt", std::to_string(attempt)}};
  request.body = body;
  // Only the status counts; the answer's body is never read.
  request.body_mode = net::BodyMode::Skip;
  return request;
}

bool attempt_webhook(const net::HttpClient& client, const WebhookDelivery& delivery, int attempt) {
  const auto response =
      client.send(webhook_request(delivery.url, delivery.body, delivery.signature, attempt));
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

WebhookSender::Event::Event(std::string_view body, std::string_view signature)
    : bytes_(std::make_unique_for_overwrite<char[]>(signature.size() + body.size())),
      body_size_(body.size()),
      signature_size_(static_cast<std::uint32_t>(signature.size())) {
  std::ranges::copy(signature, bytes_.get());
  std::ranges::copy(body, bytes_.get() + signature.size());
}

WebhookSender::WebhookSender(Options options) : options_(std::move(options)) {
  client_ = make_client(options_.policy);
  // Without a loop every event meets the fate of one whose client cannot
  // be made: the warning, and no attempt.
  if (auto loop = net::TransferLoop::start()) loop_ = std::move(*loop);
}

WebhookSender::~WebhookSender() {
  // Ends the attempts in flight and drops the pauses before the lanes go.
  loop_.reset();
}

void WebhookSender::deliver_webhook(WebhookDelivery delivery) {
  if (!client_ || !loop_) {
    warn(delivery_warning(delivery.url));
    return;
  }
  // Made before the lock is taken; the delivery's own three texts are
  // freed when this returns.
  Event event(delivery.body, delivery.signature);
  const std::size_t bytes = event.counted_bytes();
  std::vector<std::shared_ptr<Flight>> turns;
  std::optional<std::pair<std::size_t, WaitingIn>> dropped_at;
  {
    std::lock_guard lock(mutex_);
    auto at = lanes_.find(delivery.url);
    const std::size_t lane_pending = at == lanes_.end() ? 0 : at->second.pending;
    const std::size_t lane_bytes = at == lanes_.end() ? 0 : at->second.pending_bytes;
    if (lane_pending >= options_.max_pending_per_receiver) {
      dropped_at = {lane_pending, WaitingIn::Events};
    } else if (past_bound(lane_bytes, bytes, options_.max_pending_bytes_per_receiver)) {
      dropped_at = {lane_bytes, WaitingIn::Bytes};
    } else if (pending_ >= options_.max_pending) {
      dropped_at = {pending_, WaitingIn::Events};
    } else if (past_bound(pending_bytes_, bytes, options_.max_pending_bytes)) {
      dropped_at = {pending_bytes_, WaitingIn::Bytes};
    } else {
      if (at == lanes_.end()) at = lanes_.try_emplace(std::move(delivery.url)).first;
      ++at->second.pending;
      at->second.pending_bytes += bytes;
      ++pending_;
      pending_bytes_ += bytes;
      at->second.waiting.push_back(std::move(event));
      turns = take_turns(*at);
    }
  }
  if (dropped_at) {
    warn(dropped_warning(delivery.url, dropped_at->first, dropped_at->second));
    return;
  }
  start(turns);
}

std::size_t WebhookSender::event_bytes(std::size_t body_size, std::size_t signature_size) {
  // The event's own bytes and the copy of its body that an attempt's
  // request holds, and the event's slot in its lane with the allocators'
  // headers, about 50 bytes as webhook_bench measures them.
  constexpr std::size_t kBookkeeping = 64;
  return signature_size + 2 * body_size + kBookkeeping;
}

void WebhookSender::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

std::vector<std::shared_ptr<WebhookSender::Flight>> WebhookSender::take_turns(LaneEntry& lane) {
  std::vector<std::shared_ptr<Flight>> turns;
  Lane& events = lane.second;
  while (!events.waiting.empty() && events.in_flight < options_.max_in_flight_per_receiver) {
    turns.push_back(std::make_shared<Flight>(&lane, std::move(events.waiting.front())));
    events.waiting.pop_front();
    ++events.in_flight;
  }
  return turns;
}

void WebhookSender::start(const std::vector<std::shared_ptr<Flight>>& flights) {
  for (const auto& flight : flights) {
    const Event& event = flight->event;
    // The URL is read without the lock: a lane's key never changes, and
    // the lane stays while this event is pending.
    loop_->send(
        *client_,
        webhook_request(flight->lane->first, event.body(), event.signature(), event.attempt),
        [this, flight](const net::HttpResult<net::HttpResponse>& answer) {
          answered(flight, answer && answer->is_success());
        });
  }
}

void WebhookSender::answered(const std::shared_ptr<Flight>& flight, bool delivered) {
  std::vector<std::shared_ptr<Flight>> turns;
  {
    std::lock_guard lock(mutex_);
    --flight->lane->second.in_flight;
    turns = take_turns(*flight->lane);
    if (delivered) end(*flight->lane, flight->event);
  }
  start(turns);
  if (delivered) return;
  // The pause holds no connection: the lane's next event has its turn.
  loop_->at(std::chrono::steady_clock::now() + options_.policy.pause_step * flight->event.attempt,
            [this, flight] { paused(flight); });
}

void WebhookSender::paused(const std::shared_ptr<Flight>& flight) {
  if (flight->event.attempt >= options_.policy.attempts) {
    warn(delivery_warning(flight->lane->first));
    std::lock_guard lock(mutex_);
    end(*flight->lane, flight->event);
    return;
  }
  ++flight->event.attempt;
  std::vector<std::shared_ptr<Flight>> turns;
  {
    std::lock_guard lock(mutex_);
    Lane& lane = flight->lane->second;
    // A retry goes before the events that have not had an attempt yet.
    lane.waiting.push_front(std::move(flight->event));
    turns = take_turns(*flight->lane);
  }
  start(turns);
}

void WebhookSender::end(LaneEntry& lane, const Event& event) {
  const std::size_t bytes = event.counted_bytes();
  pending_bytes_ -= bytes;
  lane.second.pending_bytes -= bytes;
  if (--lane.second.pending == 0) lanes_.erase(lanes_.find(lane.first));
  if (--pending_ == 0) idle_.notify_all();
}

}  // namespace brevano::connect
