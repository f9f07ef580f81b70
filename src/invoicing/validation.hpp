// The checks a document passes before it is created, changed, deleted or
// finalised.
// Pure; thread-safe.
#pragma once

#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

// In order, the first failure wins: a relation id that is not blank
// ("error.invoice.no_relation"), at least one line ("error.invoice.no_lines"),
// a readable document discount, and totals that compute with every amount
// within the money bound (bounded_document_totals: the first bad line's
// quantity, price or discount key, then that of the sums). Nothing else is
// checked. Every path that makes a document or changes its amounts passes
// here (create_document, the update), and so does finalising.
core::Result<void> validate_invoice(const Invoice& invoice);

// Only a draft may be changed or deleted; any other status gives Validation
// "error.invoice.not_draft".
core::Result<void> require_draft(const Invoice& invoice);

}  // namespace brevano::invoicing
