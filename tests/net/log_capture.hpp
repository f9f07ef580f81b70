// Captures the lines of one log target while alive: registers a logger of
// that name (code that looks its target up with spdlog::get finds it) whose
// lines are kept as "level|target|message".
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace brevano::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string target)
      : target_(std::move(target)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%l|%n|%v");
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::drop(target_);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line without its end-of-line.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace brevano::testing
