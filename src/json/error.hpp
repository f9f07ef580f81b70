// json::Error: why a JSON text could not be read into the wanted value.
//
// It carries the reader's message, its class (a syntax failure of the text
// itself, answered as broken JSON, or a data failure of well-formed JSON that
// does not fit the target, answered as a body of the wrong shape), the line
// and column where the reader stood, and the path of object keys and array
// positions from the outermost value to the one that failed.
// A plain value; thread-safe as any value type.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace brevano::json {

enum class ErrorClass { Syntax, Data };

struct PathSegment {
  enum class Kind { Key, Index, Variant, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;  // the key or the variant text
  std::size_t index = 0;

  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

class Error {
 public:
  Error(std::string message, ErrorClass error_class, std::size_t line, std::size_t column)
      : message_(std::move(message)), class_(error_class), line_(line), column_(column) {}

  const std::string& message() const { return message_; }
  ErrorClass error_class() const { return class_; }
  bool is_syntax() const { return class_ == ErrorClass::Syntax; }
  bool is_data() const { return class_ == ErrorClass::Data; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  // Outermost segment first.
  std::vector<PathSegment> path() const;
  // "lines[0].quantity"; empty when the path names nothing (only unnamed
  // segments, or none at all).
  std::string path_text() const;
  // "<message> at line L column C".
  std::string message_with_position() const;
  // The full text: "<path>: " when the path names something, then
  // message_with_position().
  std::string text() const;

  // Used while the failure travels outwards: adds the segment of the
  // enclosing member, element or variant.
  void add_outer(PathSegment segment) { reversed_path_.push_back(std::move(segment)); }

 private:
  std::string message_;
  ErrorClass class_;
  std::size_t line_;
  std::size_t column_;
  std::vector<PathSegment> reversed_path_;  // innermost first
};

template <class T>
using Expected = std::expected<T, Error>;

}  // namespace brevano::json
