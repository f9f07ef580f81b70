// The legal number a document gets when it is finalised: a prefix by kind,
// the issue year and the year's sequence value, as in "OFF-2025-0001". Each
// kind counts on its own per company and year. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

// The name of the counter that numbers `kind` in `year`: "invoice-2025",
// "quote-…", "order-…", and "credit-…" (not the kind's text) for credit notes.
std::string number_counter(DocKind kind, std::int32_t year);

// "2025-0001" for an invoice, "OFF-", "ORD-" or "CN-" before it for a quote,
// an order or a credit note; the sequence has at least four digits.
std::string document_number(DocKind kind, std::int32_t year, std::int64_t sequence);

}  // namespace brevano::invoicing
