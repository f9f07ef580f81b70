#include "invoicing/derive.hpp"

#include <string>
#include <utility>
#include <vector>

#include "invoicing/decimal_input.hpp"
#include "invoicing/totals.hpp"

namespace brevano::invoicing {

using core::Decimal;
using core::DomainError;

namespace {

// A draft that create_document completes: no id, no number, status draft.
Invoice blank_draft(const std::string& company_id) {
  Invoice draft;
  draft.company_id = company_id;
  draft.status = InvoiceStatus::Draft;
  return draft;
}

// How a derived document names its source: its number once it has one.
const std::string& label_of(const Invoice& source, const std::string& id) {
  return source.number ? *source.number : id;
}

// 12.50 as "12.5", 100.00 as "100": plain notation without trailing zeros.
std::string without_trailing_zeros(const Decimal& value) {
  std::string text = value.to_string();
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// net × pct / 100, rounded once to cents. A share that cannot be computed
// exactly (a percentage with so many decimals, or a net so large, that the
// product leaves the decimal range) is refused, never rounded twice.
core::Result<Decimal> percentage_of(const Decimal& net, const Decimal& pct) {
  const auto product = net.exact_mul(pct);
  if (!product) return core::fail(DomainError::validation("error.deposit.invalid_pct"));
  if (product->scale() + 2 <= Decimal::kMaxScale) {
    // Two places further on, a division by 100 is exact.
    const auto share = product->checked_div(Decimal::from_int(100));
    if (share) return share->round2();
  }
  // The division would round at 28 decimals before the cents: round once,
  // at the product's whole units, which are the share's cents.
  const Decimal cents = product->round_dp(0);
  const auto share = Decimal::from_parts(cents.coefficient(), cents.is_negative(), 2);
  if (!share) return core::fail(DomainError::validation("error.deposit.invalid_pct"));
  return *share;
}

}  // namespace

DocKind conversion_target(const std::optional<std::string>& to) {
  if (!to) return DocKind::Invoice;
  return doc_kind_from_text(*to).value_or(DocKind::Invoice);
}

Invoice converted_draft(const Invoice& source, DocKind kind) {
  Invoice draft = source;
  draft.id.clear();
  draft.kind = kind;
  draft.number.reset();
  draft.source_id = source.id;
  draft.status = InvoiceStatus::Draft;
  return draft;
}

Invoice duplicated_draft(const Invoice& source, core::Date today) {
  Invoice draft = source;
  draft.id.clear();
  draft.number.reset();
  draft.source_id.reset();
  draft.issue_date = today;
  draft.status = InvoiceStatus::Draft;
  return draft;
}

core::Result<Decimal> parse_deposit_pct(const std::optional<std::string>& pct) {
  auto value = parse_decimal_field(pct.value_or(""), "error.deposit.invalid_pct");
  if (!value) return core::fail(value.error());
  if (*value <= Decimal() || *value > Decimal::from_int(100)) {
    return core::fail(DomainError::validation("error.deposit.invalid_pct"));
  }
  return *value;
}

core::Result<Invoice> deposit_draft(const Invoice& source, const Decimal& pct, core::Date today) {
  if (source.kind == DocKind::CreditNote) {
    return core::fail(DomainError::validation("error.deposit.bad_kind"));
  }
  auto totals = invoice_totals(source);
  if (!totals) return core::fail(totals.error());

  Invoice draft = blank_draft(source.company_id);
  draft.kind = DocKind::Invoice;
  draft.source_id = source.id;
  draft.relation_id = source.relation_id;
  draft.issue_date = today;
  draft.currency = source.currency;
  draft.reference = source.reference;
  draft.prices_include_vat = false;

  const std::string stem =
      "Termijn " + without_trailing_zeros(pct) + "% van " + label_of(source, source.id);
  // Groups that bill nothing still count: the suffix tells the groups apart
  // whenever the source has more than one.
  const bool several = totals->by_treatment.size() >= 2;
  for (const auto& group : totals->by_treatment) {
    if (group.net <= Decimal()) continue;
    auto amount = percentage_of(group.net, pct);
    if (!amount) return core::fail(amount.error());
    if (*amount <= Decimal()) continue;
    InvoiceLine line;
    line.line_nr = static_cast<std::int64_t>(draft.lines.size()) + 1;
    line.line_type = LineType::Item;
    line.description = stem;
    if (several) {
      line.description += " (";
      line.description += to_text(group.treatment);
      line.description += ')';
    }
    line.quantity = "1";
    line.unit_price = amount->to_string();
    line.vat = group.treatment;
    draft.lines.push_back(std::move(line));
  }
  if (draft.lines.empty()) {
    return core::fail(DomainError::validation("error.deposit.nothing_to_bill"));
  }
  return draft;
}

core::Result<Invoice> collective_draft(std::string_view company_id,
                                       std::span<const std::string> source_ids,
                                       const SourceLoader& load, core::Date issue_date,
                                       std::optional<core::Date> due_date) {
  if (source_ids.size() < 2) return core::fail(DomainError::validation("error.collect.too_few"));

  Invoice draft = blank_draft(std::string(company_id));
  draft.kind = DocKind::Invoice;
  draft.issue_date = issue_date;
  draft.due_date = due_date;
  draft.currency = "EUR";
  std::int64_t line_nr = 0;
  bool first = true;
  for (const std::string& id : source_ids) {
    auto source = load(id);
    if (!source) return core::fail(source.error());
    if (source->kind == DocKind::CreditNote) {
      return core::fail(DomainError::validation("error.collect.bad_kind"));
    }
    if (first) {
      draft.relation_id = source->relation_id;
      draft.prices_include_vat = source->prices_include_vat;
      first = false;
    } else if (source->relation_id != draft.relation_id) {
      return core::fail(DomainError::validation("error.collect.mixed_relations"));
    }

    InvoiceLine header;
    header.line_nr = ++line_nr;
    header.line_type = LineType::Text;
    header.description = label_of(*source, id) + " (" + source->issue_date.to_string() + ")";
    header.vat = VatTreatment::Standard;
    draft.lines.push_back(std::move(header));
    for (const InvoiceLine& line : source->lines) {
      if (line.line_type != LineType::Item) continue;
      InvoiceLine copy = line;
      copy.line_nr = ++line_nr;
      draft.lines.push_back(std::move(copy));
    }
  }
  return draft;
}

}  // namespace brevano::invoicing
