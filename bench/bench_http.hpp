// Requests over one kept-alive connection to a server on 127.0.0.1, once
// per benchmark iteration; each answer must be 200.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "../tests/http/raw_client.hpp"

namespace brevano::bench {

// Sends `request` once per iteration; the last answer's body size.
inline std::size_t send_over(benchmark::State& state, std::uint16_t port,
                             const std::string& request) {
  http::testing::RawConnection connection(port);
  std::size_t bytes = 0;
  for (auto _ : state) {
    connection.send(request);
    auto response = connection.read_response();
    if (!response || response->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes = response->body.size();
  }
  return bytes;
}

// A GET of `path`; the last body's size goes into the counter "body_bytes".
inline void get_over(benchmark::State& state, std::uint16_t port, std::string_view path) {
  const auto bytes =
      send_over(state, port, "GET " + std::string(path) + " HTTP/1.1\r\nHost: bench\r\n\r\n");
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

}  // namespace brevano::bench
