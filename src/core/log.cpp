/*
 * Looks up a registered logger by name and falls back to an unregistered clone of the default.
 */
#include "core/log.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace brevano::core {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  const std::string name(target);
  if (auto logger = spdlog::get(name)) return logger;
  return spdlog::default_logger()->clone(name);
}

}  // namespace brevano::core
