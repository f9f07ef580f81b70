/*
 * Answers the health probe with a small JSON object, built anew for each request from the start
 * time in the shared state and the clock at that moment.
 */
#include "api/health.hpp"

#include "json/writer.hpp"

namespace brevano::api {

std::int64_t uptime_seconds(std::chrono::system_clock::time_point started_at,
                            std::chrono::system_clock::time_point now) {
  if (now <= started_at) return 0;
  // The cast truncates, so 59.9 seconds of running time give 59.
  return std::chrono::duration_cast<std::chrono::seconds>(now - started_at).count();
}

http::Handler health_handler(StateHandle state) {
  return [state = std::move(state)](const http::Request&) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("status");
    w.string("ok");
    w.key("uptime_secs");
    w.integer(uptime_seconds(state->started_at, std::chrono::system_clock::now()));
    w.key("version");
    w.string(kVersion);
    w.end_object();
    return http::Response::json(std::move(out));
  };
}

}  // namespace brevano::api
