#include "documents/text_lists.hpp"

#include <utility>

#include "core/text.hpp"

namespace brevano::documents {

std::vector<std::string> collect_non_blank_lines(std::vector<std::string> texts) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& text : texts) {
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
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find("\n\n", start);
    const auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::string joined;
    joined.reserve(piece.size());
    for (const char c : piece) joined += c == '\n' ? ' ' : c;
    const auto trimmed = core::trim_ws(joined);
    if (!trimmed.empty()) blocks.push_back(TextBlock{std::string(trimmed)});
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return blocks;
}

std::string description_key(std::string_view description) {
  return core::unicode_lower(core::trim_ws(description));
}

void index_items_by_description(std::vector<catalog::CatalogItem> items, DescriptionIndex& index) {
  for (auto& item : items) {
    index.insert_or_assign(description_key(item.description), std::move(item.id));
  }
}

}  // namespace brevano::documents
