// The JSON of a document with its totals, shared by the document list and
// the document detail, and the list's filters.
//
// Pure functions over values the caller owns; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invoicing/invoice.hpp"
#include "json/writer.hpp"

namespace brevano::api {

// {"invoice":<the document's JSON form>,"totals":<its totals, or null when
// they cannot be computed>}. Never fails: a document whose amounts do not
// read is still shown.
std::string invoice_with_totals_json(const invoicing::Invoice& invoice);

// The two members of that object, written into an object the caller has
// opened (the detail adds its own members beside them).
void write_invoice_with_totals_members(json::Writer& writer, const invoicing::Invoice& invoice);

// The JSON array of the list: one invoice_with_totals_json object per
// document, in the order given.
std::string collect_invoice_list(const std::vector<invoicing::Invoice>& invoices);
// The same array appended to `out` (the list answer writes it straight into
// its own object instead of copying it there).
void append_invoice_list(std::string& out, const std::vector<invoicing::Invoice>& invoices);

// The list's `status` filter: trimmed, exactly "draft", "sent",
// "partially_paid", "paid", "overdue" or "cancelled"; anything else (the
// other statuses, other spellings, blank, absent) filters nothing.
std::optional<invoicing::InvoiceStatus> parse_status_filter(
    const std::optional<std::string>& status);

// The list's `kind` filter: trimmed; absent or blank filters nothing;
// exactly "quote", "order" or "credit_note" selects that kind, and every
// other text selects invoices.
std::optional<invoicing::DocKind> parse_kind_filter(const std::optional<std::string>& kind);

}  // namespace brevano::api
