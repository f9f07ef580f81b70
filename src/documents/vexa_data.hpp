// The data object that the vexa document engine fills into a document
// template: Dutch field names, every value a JSON string, "regels" an array
// of line objects. The names are the contract with the built-in templates
// (vexa_templates.hpp), whose schemas declare every field written here.
//
// A pure function of its arguments: no database, settings or clock.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "invoicing/totals.hpp"
#include "json/value.hpp"

namespace brevano::documents {

// The data object of a document of any kind. "factuurnummer" is "CONCEPT"
// for a document without a number; "status" is always "open". Optional
// fields ("adres", "vervaldatum", "iban", "opmerking") are left out when
// absent or blank and otherwise written unchanged. Fails with the line's
// Validation key when an item line's amounts do not read.
core::Result<json::Value> vexa_document_data(const invoicing::Invoice& document,
                                             const invoicing::Totals& totals,
                                             std::string_view customer_name,
                                             std::optional<std::string_view> customer_address,
                                             std::optional<std::string_view> supplier_iban);

}  // namespace brevano::documents
