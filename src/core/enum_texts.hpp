// The texts of an enumeration: one table of (value, text) pairs per
// enumeration, written beside the enumeration itself. Its to_text and
// *_from_text read the table, and so does its JSON description
// (json::Enum<E>::variants refers to the same table), so a text is written
// once.
//
//   inline constexpr auto kColourTexts = std::to_array<core::EnumText<Colour>>({
//       {Colour::Red, "red"},
//       {Colour::Green, "green"},
//   });
//
// The order of the table is the order in which the texts are listed in
// messages ("expected `red` or `green`").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace brevano::core {

template <class E>
using EnumText = std::pair<E, std::string_view>;

template <class E, std::size_t N>
using EnumTexts = std::array<EnumText<E>, N>;

// The value's text; the first entry's text for a value the table lacks.
template <class E, std::size_t N>
constexpr std::string_view text_of(const EnumTexts<E, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return table.front().second;
}

// The value whose text is exactly `text` (no trimming, no case folding).
template <class E, std::size_t N>
constexpr std::optional<E> value_of(const EnumTexts<E, N>& table, std::string_view text) {
  for (const auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

}  // namespace brevano::core
