// The process's log output: one spdlog sink on standard output shared by every
// logger, where a logger's name is the line's target ("brevano",
// "brevano_api::ledger"). The filter comes from BREVANO_LOG.
//
// Filter syntax: directives separated by commas, each a bare level ("info"),
// a target ("brevano_api", meaning every level) or "target=level". A target
// directive covers every target that starts with it; the longest matching one
// wins, then the bare level; without a bare level other targets are off.
// Levels: trace, debug, info, warn, error, off (any letter case).
//
// install_logging() runs once, before anything is logged; logger() is safe on
// any thread afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace brevano::web {

class LogFilter {
 public:
  // nullopt when any directive is not understood.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter used when the variable is absent or unusable: "info".
  static LogFilter fallback();

  // The least severe level that `target` writes.
  spdlog::level::level_enum level_for(std::string_view target) const;
  // The least severe level that any target writes.
  spdlog::level::level_enum most_verbose() const;

 private:
  void add(std::string_view target, spdlog::level::level_enum level);

  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  spdlog::level::level_enum global_ = spdlog::level::off;
  std::vector<Directive> directives_;  // longest target first
};

// Installs the process-wide output: UTC time, level, target and message on
// standard output, with colour codes when `colours` is set.
void install_logging(const LogFilter& filter, bool colours);

// The logger of one target, made on first use with the shared output.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace brevano::web
