/*
 * Keeps the fields in one flat list and scans it in order for each look-up. Look-ups return views
 * into the stored strings, so a later add, set or remove can leave a returned view dangling.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace brevano::http {

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Must come before the moves below, since it still reads `name`. The new field lands at the end
  // of the list, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_,
                [&](const Field& field) { return core::ascii_iequals(field.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (core::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> Headers::text(std::string_view name) const {
  auto value = get(name);
  // Only the first value is judged: if it holds a byte such as 0xC3 the answer is nothing, even
  // when a repeated field further on is plain text.
  if (value && !is_header_text(*value)) return std::nullopt;
  return value;
}

}  // namespace brevano::http
