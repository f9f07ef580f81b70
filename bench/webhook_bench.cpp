// What one webhook event costs in memory while it waits for its turn: a
// receiver that never answers holds the attempts in flight, and the heap
// grown by the events handed over after them, divided by their number,
// gives the bytes per waiting event, every structure of the sender
// included. The body is a typical finalisation event.
//
// The figure times the sender's bound over all receivers gives the memory
// that waiting events may take at most (README, Webhooks).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>

#include "connect/webhook_delivery.hpp"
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
  }
}
// 900 stays within every bound this sender has had, for a comparison;
// 90,000 within today's, the attempts in flight included.
BENCHMARK(BM_MemoryPerWaitingEvent)
    ->Arg(900)
    ->Arg(90'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
