#include "core/doc_lang.hpp"

#include "core/text.hpp"

namespace brevano::core {

std::string_view to_text(DocLang lang) {
  switch (lang) {
    case DocLang::Nl:
      return "nl";
    case DocLang::En:
      return "en";
    case DocLang::De:
      return "de";
    case DocLang::Fr:
      return "fr";
  }
  return "nl";
}

std::optional<DocLang> doc_lang_from_text(std::string_view text) {
  if (text == "nl") return DocLang::Nl;
  if (text == "en") return DocLang::En;
  if (text == "de") return DocLang::De;
  if (text == "fr") return DocLang::Fr;
  return std::nullopt;
}

DocLang parse_doc_lang(std::string_view text) {
  const std::string lowered = to_ascii_lower(trim_ws(text));
  if (lowered == "en") return DocLang::En;
  if (lowered == "de") return DocLang::De;
  if (lowered == "fr") return DocLang::Fr;
  return DocLang::Nl;
}

}  // namespace brevano::core
