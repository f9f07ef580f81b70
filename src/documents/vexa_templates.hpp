// The built-in templates of the vexa document engine: "Factuur" for
// invoices, "Offerte" for quotes and orders, "Creditnota" for credit notes
// and "Aanmaning" for reminder letters. They are sent verbatim inside every
// request that uses them, so their content is part of our output format.
//
// The templates are kept as JSON text and parsed on each use; the texts
// always parse. Pure functions; thread-safe.
#pragma once

#include <string>

#include "invoicing/invoice.hpp"
#include "json/value.hpp"

namespace brevano::documents {

// The JSON text of the built-in template for a document of `kind`.
std::string builtin_vexa_template_text(invoicing::DocKind kind);
// The JSON text of the built-in reminder-letter template.
std::string builtin_dunning_template_text();

json::Value builtin_vexa_template(invoicing::DocKind kind);
json::Value builtin_dunning_template();

}  // namespace brevano::documents
