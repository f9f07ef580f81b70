// GET /api/v1/health: a liveness and version probe. It needs no session,
// reads no input and touches no database.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

// The program's version as the health endpoint reports it.
inline constexpr std::string_view kVersion = "0.3.0";

http::Handler health_handler(StateHandle state);

// Whole seconds from `started_at` to `now`, fractions dropped; 0 when the
// clock was set back before the start.
std::int64_t uptime_seconds(std::chrono::system_clock::time_point started_at,
                            std::chrono::system_clock::time_point now);

}  // namespace brevano::api
