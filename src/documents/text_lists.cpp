/*
 * Filters texts for the document output and cuts a letter into paragraphs, dropping blank parts
 * without changing their order.
 */
#include "documents/text_lists.hpp"

#include <utility>

#include "core/text.hpp"
#include "documents/vexa.hpp"

namespace brevano::documents {

std::vector<std::string> collect_non_blank_lines(std::vector<std::string> texts) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& text : texts) {
    // The list was taken by value, so moving its strings out leaves a caller's copy alone.
    if (!core::is_blank(text)) kept.push_back(std::move(text));
  }
  return kept;
}

std::vector<std::string> non_blank_note_list(std::optional<std::string> note) {
  std::vector<std::string> notes;
  if (note && !core::is_blank(*note)) notes.push_back(std::move(*note));
  return notes;
}

std::vector<TextBlock> collect_text_blocks(std::string_view text) {
  std::vector<TextBlock> blocks;
  NormalizedLines paragraphs{.text = std::string(text), .separator = "\n\n"};
  // Ends at the first empty optional; a paragraph, once given, is moved into its block.
  while (auto paragraph = next_normalized_line(paragraphs)) {
    blocks.push_back(TextBlock{std::move(*paragraph)});
  }
  return blocks;
}

}  // namespace brevano::documents
