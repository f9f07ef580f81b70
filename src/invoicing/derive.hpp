// New drafts derived from existing documents of the same company:
// conversion to another kind, duplicate, deposit invoice (a percentage of a
// document billed in advance, one line per VAT group) and collective invoice
// (several documents of one relation gathered into one invoice).
//
// The builders are pure: they take the loaded source(s) and return the new
// draft, which create_document then stores as an unnumbered draft. Nothing
// here keeps state; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

// The kind of a conversion's `to`, compared exactly: "quote", "order" and
// "credit_note" name that kind; anything else, and none, is an invoice.
DocKind conversion_target(const std::optional<std::string>& to);

// The source as a draft of `kind` that points back to it (`source_id`),
// keeping its dates, header and every line unchanged.
Invoice converted_draft(const Invoice& source, DocKind kind);

// The source as a fresh draft of its own kind dated `today`, without a link
// to it; the due date is kept as it was.
Invoice duplicated_draft(const Invoice& source, core::Date today);

// The deposit percentage: trimmed, a decimal above 0 and at most 100, else
// Validation "error.deposit.invalid_pct".
core::Result<core::Decimal> parse_deposit_pct(const std::optional<std::string>& pct);

// A draft invoice dated `today` billing `pct` percent of each VAT group's net
// of the source, one line "Termijn <pct>% van <number or id>" per group with
// a positive amount (suffixed " (<treatment>)" when the source has several
// groups). Validation "error.deposit.bad_kind" for a credit note,
// "error.deposit.nothing_to_bill" when no group gives a positive amount, or
// the totals' own error when the source's amounts do not read.
core::Result<Invoice> deposit_draft(const Invoice& source, const core::Decimal& pct,
                                    core::Date today);

// Loads one source of a collective invoice by id: the document, or
// NotFound "Invoice" with that id.
using SourceLoader = std::function<core::Result<Invoice>(std::string_view id)>;

// A draft invoice in EUR of the sources' relation, in `company_id`: per
// source, in the order given, a text line "<number or id> (<issue date>)"
// and copies of its item lines, numbered through. Sources are loaded one at
// a time and the first failing one decides: its NotFound, Validation
// "error.collect.bad_kind" for a credit note, "error.collect.mixed_relations"
// for a relation other than the first source's. Fewer than two ids:
// "error.collect.too_few", before anything is loaded.
core::Result<Invoice> collective_draft(std::string_view company_id,
                                       std::span<const std::string> source_ids,
                                       const SourceLoader& load, core::Date issue_date,
                                       std::optional<core::Date> due_date);

}  // namespace brevano::invoicing
