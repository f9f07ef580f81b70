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
// WebhookSender carries every delivery on one thread of its own
// (net::TransferLoop): an attempt waiting for its receiver holds a socket,
// not a thread, and pauses are timers, so a receiver that never answers
// holds up only the deliveries to that same URL. Per receiver URL at most
// `max_in_flight_per_receiver` attempts are open at once; the other events
// wait their turn, in order, each held as its body and signature only (the
// URL is kept once per receiver). A burst far larger than a receiver takes
// at once is thus held, not lost. Memory stays bounded by bounds on the
// events accepted and not yet finished: on their number,
// `max_pending_per_receiver` per URL and `max_pending` over all receivers,
// and on their bytes, `max_pending_bytes_per_receiver` and
// `max_pending_bytes`, each event counted for what it holds at its most
// (event_bytes: its body twice, since an open attempt's request holds a
// copy). An event beyond any bound is dropped unsent as it is handed over,
// with a warning of its own (same target): "webhook delivery to <url>
// dropped unsent (<n> waiting)", n being the events held under the bound it
// met, or "(<n> bytes waiting)" at a bound in bytes. A bound in bytes
// refuses nothing while it holds nothing: a receiver with no event under way
// takes its next one however large, as long as the others leave room.
// Handing a delivery over never waits.
// Deliveries unfinished when the sender is destroyed are dropped, as they
// would be when the process ends.
// All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/http_client.hpp"

namespace brevano::net {
class TransferLoop;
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

// The warnings' target, the delivery warning (every attempt failed, or no
// client) and the warning of an event dropped at a bound with `waiting`
// held under that bound: events, or bytes for a bound in bytes.
inline constexpr std::string_view kWebhookLogTarget = "brevano_api::webhooks";
enum class WaitingIn { Events, Bytes };
std::string delivery_warning(std::string_view url);
std::string dropped_warning(std::string_view url, std::size_t waiting,
                            WaitingIn unit = WaitingIn::Events);

// The POST of attempt `attempt` (numbered from 1).
net::HttpRequest webhook_request(std::string_view url, std::string_view body,
                                 std::string_view signature, int attempt);

// One attempt, waited for; true when the receiver answered 2xx.
bool attempt_webhook(const net::HttpClient& client, const WebhookDelivery& delivery, int attempt);

// Every attempt with its pauses in the caller's thread, without the
// warning: true once an attempt succeeds, false after the last pause, or at
// once when no client can be made. The webhook test endpoint uses it.
bool deliver_webhook_now(const WebhookDelivery& delivery, const DeliveryPolicy& policy = {});

class WebhookSender {
 public:
  struct Options {
    // Events for one receiver URL accepted and not yet finished (waiting
    // their turn, in flight or pausing); an event beyond this is dropped
    // unsent. A burst of this many to a receiver that answers in time is
    // delivered whole.
    std::size_t max_pending_per_receiver = 100'000;
    // The same over all receivers together.
    std::size_t max_pending = 250'000;
    // The bytes those events hold (event_bytes), per receiver URL and over
    // all receivers: what bounds the memory. An event beyond either is
    // dropped unsent, unless nothing is held under that bound.
    std::size_t max_pending_bytes_per_receiver = std::size_t{64} << 20;
    std::size_t max_pending_bytes = std::size_t{256} << 20;
    // Attempts to one receiver URL open at once, each holding a connection.
    std::size_t max_in_flight_per_receiver = 32;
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

  // The bytes an event with a body and signature of these sizes is counted
  // for, from when it is accepted until it has finished: what it holds at
  // its most, while an attempt is open.
  static std::size_t event_bytes(std::size_t body_size, std::size_t signature_size);

 private:
  // One accepted event without its URL: the signature's bytes, then the
  // body's, in one allocation, and the number of its next attempt.
  class Event {
   public:
    Event(std::string_view body, std::string_view signature);
    std::string_view signature() const { return {bytes_.get(), signature_size_}; }
    std::string_view body() const { return {bytes_.get() + signature_size_, body_size_}; }
    std::size_t counted_bytes() const { return event_bytes(body_size_, signature_size_); }

    int attempt = 1;

   private:
    std::unique_ptr<char[]> bytes_;
    std::size_t body_size_;
    std::uint32_t signature_size_;
  };
  // The events of one receiver URL.
  struct Lane {
    std::size_t pending = 0;
    std::size_t pending_bytes = 0;
    std::size_t in_flight = 0;
    std::deque<Event> waiting;
  };
  // An element of `lanes_` stays where it is until erased, which happens
  // only once none of its events is pending.
  using LaneEntry = std::pair<const std::string, Lane>;
  // An event with an attempt open or pausing.
  struct Flight {
    LaneEntry* lane;
    Event event;
  };

  // Moves events of `lane` from waiting to in flight while it has room;
  // the caller holds the mutex and starts the flights returned after
  // releasing it.
  std::vector<std::shared_ptr<Flight>> take_turns(LaneEntry& lane);
  void start(const std::vector<std::shared_ptr<Flight>>& flights);
  // On the loop's thread: an attempt has ended, or its pause.
  void answered(const std::shared_ptr<Flight>& flight, bool delivered);
  void paused(const std::shared_ptr<Flight>& flight);
  // An event of `lane` has finished; the caller holds the mutex.
  void end(LaneEntry& lane, const Event& event);

  Options options_;
  // Absent when it cannot be made: every event then gets the delivery
  // warning without an attempt.
  std::optional<net::HttpClient> client_;
  std::unique_ptr<net::TransferLoop> loop_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Lane> lanes_;
  std::size_t pending_ = 0;
  std::size_t pending_bytes_ = 0;
};

}  // namespace brevano::connect
