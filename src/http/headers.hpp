// Headers: the header fields of a request or response, in the order they
// came or were added. Names compare without regard to ASCII case; a repeated
// field keeps every value and look-ups give the first.
//
// A plain value type; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevano::http {

// A header value counts as text only when every byte is a visible ASCII
// character (0x20 to 0x7E) or a tab.
bool is_header_text(std::string_view value);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of the field, or nothing when it is absent.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first value when it is present and text; otherwise nothing.
  std::optional<std::string_view> text(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace brevano::http
