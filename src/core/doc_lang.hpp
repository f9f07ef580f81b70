// DocLang: the language of the texts a customer receives (document labels,
// reminder texts). Relations carry it; nl is the default.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/enum_texts.hpp"

namespace brevano::core {

enum class DocLang { Nl, En, De, Fr };

inline constexpr auto kDocLangTexts = std::to_array<EnumText<DocLang>>({
    {DocLang::Nl, "nl"},
    {DocLang::En, "en"},
    {DocLang::De, "de"},
    {DocLang::Fr, "fr"},
});

inline std::string_view to_text(DocLang lang) {
  return text_of(kDocLangTexts, lang);
}
// Exactly one of the four texts; nullopt for anything else.
inline std::optional<DocLang> doc_lang_from_text(std::string_view text) {
  return value_of(kDocLangTexts, text);
}
// Lenient reader for stored or free text: trims white space at both ends and
// lower-cases ASCII letters; "en", "de" and "fr" name their language, every
// other text (the empty text included) gives Nl.
DocLang parse_doc_lang(std::string_view text);

}  // namespace brevano::core
