// Small list builders of the document output: the non-blank parts of an
// address line or of an invoice note, and the paragraph blocks of a reminder
// letter for the external document engine. (The catalogue's description
// index, the fourth of these lists, lives with the catalogue import that
// uses it: catalog/catalog_csv.hpp.)
//
// "Blank" means nothing is left after Unicode white space is removed at both
// ends; texts that are kept are kept unchanged, never trimmed. Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/decode.hpp"

namespace brevano::documents {

// The texts that are not blank, in order.
std::vector<std::string> collect_non_blank_lines(std::vector<std::string> texts);

// [note] when the note is present and not blank, else [].
std::vector<std::string> non_blank_note_list(std::optional<std::string> note);

// One paragraph of a letter, written {"tekst":"..."}.
struct TextBlock {
  std::string tekst;

  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

// The paragraphs of a letter, as next_normalized_line (documents/vexa.hpp)
// gives them from the text split at every "\n\n": inside a paragraph the
// lines are joined with one space (carriage returns and runs of spaces
// stay), the result trimmed; empty paragraphs are left out.
std::vector<TextBlock> collect_text_blocks(std::string_view text);

}  // namespace brevano::documents

namespace brevano::json {

template <>
struct Record<documents::TextBlock> {
  static constexpr std::string_view name = "TextBlock";
  static inline const auto fields = std::tuple{required("tekst", &documents::TextBlock::tekst)};
};

}  // namespace brevano::json
