/*
 * Finds a request's path parameters and extensions by exact, case-sensitive name, the first entry
 * winning, and cuts a raw target into path and query without decoding either.
 */
#include "http/request.hpp"

namespace brevano::http {

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::extension(std::string_view name) const {
  for (const auto& [key, value] : extensions) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::pair<std::string, std::string> split_target(std::string_view target) {
  std::string_view query;
  if (const auto mark = target.find('?'); mark != std::string_view::npos) {
    query = target.substr(mark + 1);
    target = target.substr(0, mark);
  }
  if (!target.starts_with('/')) {
    // Absolute form: skip "scheme://authority".
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
      const auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
  }
  std::string path = target.empty() ? std::string("/") : std::string(target);
  return {std::move(path), std::string(query)};
}

}  // namespace brevano::http
