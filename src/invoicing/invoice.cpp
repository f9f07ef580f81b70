/*
 * Looks the text up in kInvoiceStatusTexts; a miss becomes Draft.
 */
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

InvoiceStatus parse_invoice_status(std::string_view text) {
  return invoice_status_from_text(text).value_or(InvoiceStatus::Draft);
}

}  // namespace brevano::invoicing
