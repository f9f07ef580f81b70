// The HTTP frame on its hot paths: routing a path through a table the size
// of the API's, and whole keep-alive round trips against the in-process
// server (one connection per benchmark thread).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "bench_http.hpp"
#include "http/endpoint.hpp"
#include "http/server.hpp"

namespace {

using namespace brevano::http;

constexpr std::array<std::string_view, 24> kTemplates = {
    "/api/v1/health",
    "/api/v1/companies",
    "/api/v1/users",
    "/api/v1/users/:id",
    "/api/v1/users/:id/password",
    "/api/v1/api-keys",
    "/api/v1/api-keys/:id",
    "/api/v1/auth/login",
    "/api/v1/auth/me",
    "/api/v1/relations",
    "/api/v1/relations/:id",
    "/api/v1/relations/:id/check-vat",
    "/api/v1/catalog",
    "/api/v1/catalog/export.csv",
    "/api/v1/catalog/:id",
    "/api/v1/invoices",
    "/api/v1/invoices/preview",
    "/api/v1/invoices/collect",
    "/api/v1/invoices/:id",
    "/api/v1/invoices/:id/pdf",
    "/api/v1/invoices/:id/dunning/preview",
    "/api/v1/dunning/texts/:ordinal/:segment",
    "/api/v1/public/doc/:token/pdf",
    "/api/v1/integration/sales/:external_ref/invoice",
};

constexpr std::array<std::string_view, 8> kPaths = {
    "/api/v1/health",
    "/api/v1/invoices/0f3a9c/pdf",
    "/api/v1/invoices/preview",
    "/api/v1/dunning/texts/2/b2b",
    "/api/v1/integration/sales/ORD-1/invoice",
    "/api/v1/relations/17",
    "/index.html",
    "/api/v1/users/abc/password",
};

Router api_like_router() {
  Router router;
  for (const auto pattern : kTemplates) {
    router.get(pattern, [](const Request&) { return Response::text("ok"); });
  }
  return router;
}

void BM_RouterMatch(benchmark::State& state) {
  const auto router = api_like_router();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(router.match(kPaths[i++ % kPaths.size()]));
}
BENCHMARK(BM_RouterMatch);

std::unique_ptr<Server> g_server;

void start_server(const benchmark::State&) {
  auto router = api_like_router();
  // A POST runs on the worker pool, as every writing route does.
  router.post("/api/v1/echo", endpoint<NoQuery, RawBody>([](const Input<NoQuery, RawBody>&) {
                return Response::text("ok");
              }));
  router.wrap([](const Request&) -> std::optional<Response> { return std::nullopt; });
  g_server = std::move(*Server::start(std::move(router), {}, ServerOptions{}));
}

void stop_server(const benchmark::State&) {
  g_server.reset();
}

// Each benchmark thread keeps one connection to the one server.
void over_1_8_32_connections(benchmark::internal::Benchmark* benchmark) {
  benchmark->Setup(start_server)->Teardown(stop_server)->Threads(1)->Threads(8)->Threads(32);
  benchmark->UseRealTime();
}

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  brevano::bench::send_over(state, g_server->port(),
                            "GET /api/v1/health HTTP/1.1\r\nHost: bench\r\n\r\n");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveRoundTrip)->Apply(over_1_8_32_connections);

// The same round trip for a POST with a small body: the body read and the
// hand-off to the worker pool and back.
void BM_KeepAlivePostRoundTrip(benchmark::State& state) {
  const std::string body = R"({"relation_id":"000001","issue_date":"2025-06-01"})";
  brevano::bench::send_over(
      state, g_server->port(),
      "POST /api/v1/echo HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAlivePostRoundTrip)->Apply(over_1_8_32_connections);

}  // namespace

BENCHMARK_MAIN();
