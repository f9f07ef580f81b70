/*
 * Turns the path and position of a JSON failure into text. Segments pile up from the inside out as
 * add_outer is called, so path and path_text walk them backwards to start at the outermost value.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace brevano::json {

std::vector<PathSegment> Error::path() const {
  return {reversed_path_.rbegin(), reversed_path_.rend()};
}

std::string Error::path_text() const {
  bool named = false;
  for (const auto& segment : reversed_path_) {
    if (segment.kind != PathSegment::Kind::Unknown) named = true;
  }
  if (!named) return {};
  std::string out;
  bool first = true;
  for (auto it = reversed_path_.rbegin(); it != reversed_path_.rend(); ++it) {
    if (it->kind == PathSegment::Kind::Index) {
      out += fmt::format("[{}]", it->index);
    } else {
      if (!first) out += '.';
      // An unnamed segment still shows once another one has a name: key `a` around an Unknown
      // gives `a.?`.
      out += it->kind == PathSegment::Kind::Unknown ? std::string("?") : it->text;
    }
    first = false;
  }
  return out;
}

std::string Error::message_with_position() const {
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string Error::text() const {
  auto path = path_text();
  if (path.empty()) return message_with_position();
  return path + ": " + message_with_position();
}

}  // namespace brevano::json
