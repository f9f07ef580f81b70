/*
 * Gives the reports their common ground: which documents count in a period, with which sign, under
 * which customer name, and how amounts are added without losing precision. The loaders fetch a
 * company's documents, relation names and paid amounts, and the small functions above them work on
 * what was loaded. Dates are compared as fixed-width text, which date_text produces.
 */
#include "api/reports/frame.hpp"

#include <chrono>

#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

using invoicing::DocKind;
using invoicing::Invoice;

std::string date_text(core::Date date) {
  const std::chrono::year_month_day ymd(date.sys_days());
  const int year = static_cast<int>(ymd.year());
  // The fixed pattern has room for four year digits, so years outside 0 to 9999 take the general
  // conversion.
  if (year < 0 || year > 9999) return date.to_string();
  const auto month = static_cast<unsigned>(ymd.month());
  const auto day = static_cast<unsigned>(ymd.day());
  std::string text = "0000-00-00";  // short enough to need no allocation
  // Fills a field from its right end, where `end` is the index just past it. Month 3 with end 7
  // sets text[6] to "3" and text[5] to "0", giving "03"; the leading zeros keep text order equal
  // to date order.
  const auto digits = [&](std::size_t end, unsigned value, int count) {
    for (int i = 1; i <= count; ++i, value /= 10)
      text[end - i] = static_cast<char>('0' + value % 10);
  };
  digits(4, static_cast<unsigned>(year), 4);
  digits(7, month, 2);
  digits(10, day, 2);
  return text;
}

bool covers(const Invoice& document, Period period) {
  if (document.kind != DocKind::Invoice && document.kind != DocKind::CreditNote) return false;
  // A document that has no number yet does not count in a report.
  if (!document.number) return false;
  const std::string date = date_text(document.issue_date);
  // Both bounds belong to the period, and a missing one leaves that side open. From 2024-03-01, a
  // document of that day counts and one of 2024-02-29 does not.
  if (period.from && date < *period.from) return false;
  if (period.to && date > *period.to) return false;
  return true;
}

core::Decimal signed_amount(const Invoice& document, const core::Decimal& amount) {
  // A credit note lowers the total: an amount of 100 counts as -100. Other kinds keep their sign.
  return document.kind == DocKind::CreditNote ? -amount : amount;
}

core::Result<void> add_exactly(core::Decimal& sum, const core::Decimal& term) {
  auto added = sum.checked_add(term);
  if (!added)
    return core::fail(core::DomainError::internal("report sum exceeds the decimal range"));
  // Assigned only after the addition succeeded, so on failure the caller's sum still holds its
  // previous value.
  sum = *added;
  return {};
}

RelationNames index_relation_names(std::vector<relations::Relation> relations) {
  RelationNames names;
  names.reserve(relations.size());
  for (auto& relation : relations)
    names.insert_or_assign(std::move(relation.id), std::move(relation.name));
  return names;
}

const std::string& relation_name(const RelationNames& names, const Invoice& document) {
  const auto found = names.find(document.relation_id);
  // An unknown relation shows its id in place of a name. The result refers into `names` or
  // `document`, so both must outlive its use.
  return found == names.end() ? document.relation_id : found->second;
}

core::Result<std::vector<Invoice>> load_report_documents(const AppState& state,
                                                         std::string_view company) {
  auto& repository = state.store->invoices();
  return invoicing::list_documents(repository, company, std::nullopt, std::nullopt);
}

RelationNames load_relation_names(const AppState& state, std::string_view company) {
  auto& repository = state.store->relations();
  auto listed = relations::list_relations(repository, company, std::nullopt);
  // Failing to load the names does not fail the report: with an empty map, relation_name falls
  // back to the ids. The loaders for documents and paid amounts do pass their errors on.
  if (!listed) return {};
  return index_relation_names(std::move(*listed));
}

core::Result<std::unordered_map<std::string, core::Decimal>> load_paid_amounts(
    const AppState& state, std::string_view company) {
  return storage::paid_per_invoice(*state.pool, company);
}

}  // namespace brevano::api
