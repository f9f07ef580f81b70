// The JSON form of a relation: the body of a create or an edit (object or
// array form) and the written relation in answers. The reader trims and
// parses nothing: the mandate date and the standing discount stay free text.
#pragma once

#include <string_view>
#include <tuple>

#include "core/doc_lang.hpp"
#include "json/decode.hpp"
#include "relations/relation.hpp"

namespace brevano::json {

// In request bodies the language is as strict as every enumeration; only a
// stored text is read leniently (core::parse_doc_lang).
template <>
struct Enum<core::DocLang> {
  static constexpr const auto& variants = core::kDocLangTexts;
};

template <>
struct Record<relations::Relation> {
  using R = relations::Relation;
  static constexpr std::string_view name = "Relation";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      required("name", &R::name),
      optional("contact", &R::contact),
      optional("email", &R::email),
      optional("telephone", &R::telephone),
      optional("commerce_nr", &R::commerce_nr),
      optional("tax_ident", &R::tax_ident),
      defaulted("lang", &R::lang, core::DocLang::Nl),
      defaulted("street", &R::street),
      defaulted("postal_code", &R::postal_code),
      defaulted("city", &R::city),
      defaulted("country", &R::country, relations::default_country()),
      optional("iban", &R::iban),
      optional("sepa_mandate_ref", &R::sepa_mandate_ref),
      optional("sepa_mandate_date", &R::sepa_mandate_date),
      optional("default_discount_pct", &R::default_discount_pct),
      defaulted("segment", &R::segment, relations::default_segment()),
  };
};

}  // namespace brevano::json
