// Relation: a customer or supplier of a company. A plain value that owns all
// its texts; only the name is validated (see relation_service.hpp), every
// other field is stored as given. Thread-safe as any value type.
#pragma once

#include <optional>
#include <string>

#include "core/doc_lang.hpp"

namespace brevano::relations {

// The defaults of a relation read without these fields.
std::string default_country();  // "NL"
std::string default_segment();  // "zakelijk"

struct Relation {
  std::string company_id;
  std::string id;
  std::string name;
  std::optional<std::string> contact;
  std::optional<std::string> email;
  std::optional<std::string> telephone;
  std::optional<std::string> commerce_nr;
  std::optional<std::string> tax_ident;
  core::DocLang lang = core::DocLang::Nl;
  std::string street;
  std::string postal_code;
  std::string city;
  std::string country = default_country();
  std::optional<std::string> iban;
  std::optional<std::string> sepa_mandate_ref;
  // The mandate date as the caller wrote it; not parsed.
  std::optional<std::string> sepa_mandate_date;
  // The standing discount the document editor proposes, as decimal text.
  std::optional<std::string> default_discount_pct;
  // Free segment label; with the reminder level it picks the reminder text.
  std::string segment = default_segment();

  friend bool operator==(const Relation&, const Relation&) = default;
};

}  // namespace brevano::relations
