/*
 * Parses the filter text into levels per target and builds the single output that applies them. A
 * record meets two checks: its logger's own level, set to the most verbose level in the filter,
 * and then the sink's level for that target. install_logging() sets the shared sink and level, and
 * logger() reads them for each logger it makes, both under one mutex.
 */
#include "web/logging.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/text.hpp"

namespace brevano::web {

namespace {

// Only these six words are levels. "warning" gives nullopt here, and parse() then takes it for a
// target name.
std::optional<spdlog::level::level_enum> level_from_text(std::string_view text) {
  const std::string lower = core::to_ascii_lower(text);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// The colon admits names such as "brevano_api::ledger". Spaces are refused, so "info,
// brevano=debug" makes the whole filter unusable.
bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// Forwards a record to the real output only when the filter lets its target
// through; loggers themselves stay at the most verbose level in use so that
// one filter decides for all of them.
class TargetFilterSink final : public spdlog::sinks::sink {
 public:
  TargetFilterSink(LogFilter filter, spdlog::sink_ptr inner)
      : filter_(std::move(filter)), inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    // Levels rise with severity and off is the highest, so a target at off passes no ordinary
    // record.
    if (msg.level >= filter_.level_for(target)) inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  // The inner sink does the formatting, so pattern and formatter must be handed on to it.
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  LogFilter filter_;
  spdlog::sink_ptr inner_;
};

// Upper-case level names of one width: "ERROR", " WARN", " INFO".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, trace 0 to off 6, so the order must stay. Critical, number
    // 5, prints as ERROR.
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                                  "ERROR", "ERROR", "  OFF"};
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter together with its custom flags, so each flag must be able to copy
  // itself.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::mutex logger_mutex;
// Null until install_logging() has run, which logger() checks for. This and logger_level are
// guarded by logger_mutex.
spdlog::sink_ptr shared_sink;
spdlog::level::level_enum logger_level = spdlog::level::info;

}  // namespace

// Cuts the text at commas and takes one directive per round.
// "info,brevano_api=debug,brevano_api::ledger=trace" sets the bare level to info and, after the
// sort, has the ledger directive first: "brevano_api::ledger" gets trace, "brevano_api::other"
// debug and "brevano" info.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    // Empty parts are skipped, so a trailing comma does no harm; text with nothing but commas
    // leaves `any` false and gives nullopt.
    if (!part.empty()) {
      any = true;
      const auto equals = part.find('=');
      if (equals == std::string_view::npos) {
        // Levels are tried before targets, so a bare "debug" cannot name a target. A later bare
        // level replaces an earlier one.
        if (const auto level = level_from_text(part)) {
          filter.global_ = *level;
        } else if (valid_target(part)) {
          filter.add(part, spdlog::level::trace);
        } else {
          return std::nullopt;
        }
      } else {
        const auto target = part.substr(0, equals);
        // The split is at the first "=", so "a=b=debug" looks up the level "b=debug" and fails.
        const auto level = level_from_text(part.substr(equals + 1));
        if (!valid_target(target) || !level) return std::nullopt;
        filter.add(target, *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Longest target first, so the first match is the most specific.
  std::stable_sort(
      filter.directives_.begin(), filter.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

void LogFilter::add(std::string_view target, spdlog::level::level_enum level) {
  // A later directive for the same target replaces an earlier one.
  for (auto& directive : directives_) {
    if (directive.target == target) {
      directive.level = level;
      return;
    }
  }
  directives_.push_back({std::string(target), level});
}

LogFilter LogFilter::fallback() {
  LogFilter filter;
  filter.global_ = spdlog::level::info;
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  for (const auto& directive : directives_) {
    // A plain text prefix, not a whole name segment: a directive for "brevano" also covers
    // "brevano_api". The first match is final, which relies on the order parse() leaves.
    if (target.starts_with(directive.target)) return directive.level;
  }
  return global_;
}

spdlog::level::level_enum LogFilter::most_verbose() const {
  auto level = global_;
  // Lower values are more verbose, so "off,brevano_api=debug" gives debug. Loggers set any higher
  // would drop records before the sink could judge them.
  for (const auto& directive : directives_) level = std::min(level, directive.level);
  return level;
}

void install_logging(const LogFilter& filter, bool colours) {
  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colours ? spdlog::color_mode::always : spdlog::color_mode::never);
  // UTC must be asked for, since spdlog defaults to local time and the pattern ends the time with
  // a literal Z.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag is added before the pattern is set, because setting the pattern resolves its flags.
  // The colour range %^ to %$ covers the level name alone.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  console->set_formatter(std::move(formatter));

  std::lock_guard lock(logger_mutex);
  shared_sink = std::make_shared<TargetFilterSink>(filter, console);
  logger_level = filter.most_verbose();
  auto fallback_logger = std::make_shared<spdlog::logger>("brevano", shared_sink);
  fallback_logger->set_level(logger_level);
  // Registered loggers are dropped so that logger() makes new ones on the new sink. This also
  // clears the default logger, so the new default is set afterwards; that registers it, and
  // logger("brevano") returns it.
  spdlog::drop_all();
  spdlog::set_default_logger(fallback_logger);
  spdlog::set_level(logger_level);
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  std::lock_guard lock(logger_mutex);
  // Lookup and registration share one lock: two threads could otherwise both miss the name, and
  // registering it twice throws.
  if (auto existing = spdlog::get(target)) return existing;
  // Before install_logging() there is no shared sink, so the new logger borrows the default
  // logger's output.
  auto made = shared_sink ? std::make_shared<spdlog::logger>(target, shared_sink)
                          : spdlog::default_logger()->clone(target);
  made->set_level(logger_level);
  spdlog::register_logger(made);
  return made;
}

}  // namespace brevano::web
