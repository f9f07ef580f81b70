// What one webhook event costs in memory while it waits for its turn: a
// receiver that never answers holds the attempts in flight, and the heap
// grown by the events handed over after them, divided by their number,
// gives the bytes per waiting event, every structure of the sender
// included. The body is a typical finalisation event.
//
// The figure lies under what the sender counts for such an event
// (WebhookSender::event_bytes, beside it), which its bounds in bytes hold
// to (README, Webhooks).
//
// Beside it, events of 1 MiB (what an integration sale's reference can
// make), as many as one receiver's bound in bytes takes, each with its
// attempt open at a receiver that takes the connection and never reads:
// the heap per event, the attempt's copy of the body and the transfer's own
// state included, beside what the sender counts.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "connect/webhook_delivery.hpp"
#include "net/loopback_listener.hpp"
#include "net/silent_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using brevano::connect::WebhookSender;

constexpr std::string_view kBody =
    R"({"event":"invoice.finalized","external_ref":null,"id":"3f2b8c1e9a4d4e6f8b7a0c5d2e1f4a6b",)"
    R"("kind":"invoice","number":"2025-000042","occurred_at":"2025-03-14T09:26:53.589+00:00",)"
    R"("status":"sent","total":"1210.00"})";
// A signature is 64 hexadecimal digits.
const std::string kSignature(64, 'a');

void BM_MemoryPerWaitingEvent(benchmark::State& state) {
  const auto events = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    brevano::testing::SilentReceiver hung;
    WebhookSender::Options options;
    // No attempt in flight ends while the figure is taken.
    options.policy.request_timeout = 60s;
    WebhookSender sender(options);
    const auto send = [&] { sender.deliver_webhook({hung.url(), std::string(kBody), kSignature}); };
    for (std::size_t i = 0; i < options.max_in_flight_per_receiver; ++i) send();
    hung.wait_for_requests(options.max_in_flight_per_receiver);
    const auto before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < events; ++i) send();
    state.counters["bytes_per_event"] =
        static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(events);
    state.counters["counted_per_event"] =
        static_cast<double>(WebhookSender::event_bytes(kBody.size(), kSignature.size()));
  }
}
// 900 stays within every bound this sender has had, for a comparison;
// 90,000 within today's, the attempts in flight included.
BENCHMARK(BM_MemoryPerWaitingEvent)
    ->Arg(900)
    ->Arg(90'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The heap in use, the allocations that have a mapping of their own
// included.
double heap_in_use() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_MemoryPerLargeEvent(benchmark::State& state) {
  const std::string body(static_cast<std::size_t>(state.range(0)), 'r');
  for (auto _ : state) {
    const auto never_reads = brevano::testing::listen_on_loopback(SOMAXCONN);
    const std::string url = "http://127.0.0.1:" + std::to_string(never_reads.port) + "/hook";
    double grown = 0;
    std::size_t events = 0;
    {
      WebhookSender::Options options;
      options.policy.request_timeout = 60s;
      events = options.max_pending_bytes_per_receiver /
               WebhookSender::event_bytes(body.size(), kSignature.size());
      WebhookSender sender(options);
      const auto before = heap_in_use();
      for (std::size_t i = 0; i < events; ++i) sender.deliver_webhook({url, body, kSignature});
      // Time for the loop to set every attempt up and send what the socket
      // takes.
      std::this_thread::sleep_for(1s);
      grown = heap_in_use() - before;
    }
    ::close(never_reads.fd);
    state.counters["events"] = static_cast<double>(events);
    state.counters["bytes_per_event"] = grown / static_cast<double>(events);
    state.counters["counted_per_event"] =
        static_cast<double>(WebhookSender::event_bytes(body.size(), kSignature.size()));
  }
}
BENCHMARK(BM_MemoryPerLargeEvent)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
