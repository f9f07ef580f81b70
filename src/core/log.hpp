// The logger of one log target ("brevano_api::vexa", "brevano::http"), for
// the code that writes lines under that target.
//
// Start-up registers the targets' loggers on the process's output with the
// filter's levels; code that runs without it (tests, tools) gets a copy of
// the default logger under the target's name, not registered, so it never
// races one that start-up makes. Safe on any thread.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace brevano::core {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

}  // namespace brevano::core
