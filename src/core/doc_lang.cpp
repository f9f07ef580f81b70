/*
 * Normalises loose text first, because the table lookup matches exact lower-case texts.
 */
#include "core/doc_lang.hpp"

#include "core/text.hpp"

namespace brevano::core {

DocLang parse_doc_lang(std::string_view text) {
  return doc_lang_from_text(to_ascii_lower(trim_ws(text))).value_or(DocLang::Nl);
}

}  // namespace brevano::core
