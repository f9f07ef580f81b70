/*
 * Gatekeeping for stored documents: one function tests content, the other status, and neither
 * calls the other. A failure comes back as an error result and success as an empty one.
 */
#include "invoicing/validation.hpp"

#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"
#include "invoicing/totals.hpp"

namespace brevano::invoicing {

core::Result<void> validate_invoice(const Invoice& invoice) {
  if (core::is_blank(invoice.relation_id)) {
    return core::fail(core::DomainError::validation("error.invoice.no_relation"));
  }
  if (invoice.lines.empty()) {
    return core::fail(core::DomainError::validation("error.invoice.no_lines"));
  }
  // Computing the totals would report a bad line before a bad discount, so the discount is parsed
  // first; its value is dropped.
  if (auto discount = parse_discount_pct(invoice.discount_pct); !discount) {
    return core::fail(discount.error());
  }
  // Run only for its errors: the computed sums are thrown away.
  if (auto totals = bounded_document_totals(invoice.lines, invoice.prices_include_vat,
                                            invoice.discount_pct, invoice.oss_country);
      !totals) {
    return core::fail(totals.error());
  }
  return {};
}

core::Result<void> require_draft(const Invoice& invoice) {
  if (invoice.status != InvoiceStatus::Draft) {
    return core::fail(core::DomainError::validation("error.invoice.not_draft"));
  }
  return {};
}

}  // namespace brevano::invoicing
