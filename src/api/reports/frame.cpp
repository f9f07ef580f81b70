#include "api/reports/frame.hpp"

#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/invoices.hpp"
#include "storage/payments.hpp"
#include "storage/relations.hpp"

namespace brevano::api {

using invoicing::DocKind;
using invoicing::Invoice;

bool covers(const Invoice& document, Period period) {
  if (document.kind != DocKind::Invoice && document.kind != DocKind::CreditNote) return false;
  if (!document.number) return false;
  const std::string date = document.issue_date.to_string();
  if (period.from && date < *period.from) return false;
  if (period.to && date > *period.to) return false;
  return true;
}

core::Decimal signed_amount(const Invoice& document, const core::Decimal& amount) {
  return document.kind == DocKind::CreditNote ? -amount : amount;
}

core::Result<void> add_exactly(core::Decimal& sum, const core::Decimal& term) {
  auto added = sum.checked_add(term);
  if (!added)
    return core::fail(core::DomainError::internal("report sum exceeds the decimal range"));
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
  return found == names.end() ? document.relation_id : found->second;
}

core::Result<std::vector<Invoice>> load_report_documents(const AppState& state,
                                                         std::string_view company) {
  storage::SqliteInvoiceRepository repository(*state.pool);
  return invoicing::list_documents(repository, company, std::nullopt, std::nullopt);
}

RelationNames load_relation_names(const AppState& state, std::string_view company) {
  storage::SqliteRelationRepository repository(*state.pool);
  auto listed = relations::list_relations(repository, company, std::nullopt);
  if (!listed) return {};
  return index_relation_names(std::move(*listed));
}

core::Result<std::unordered_map<std::string, core::Decimal>> load_paid_amounts(
    const AppState& state, std::string_view company) {
  return storage::paid_per_invoice(*state.pool, company);
}

const core::Decimal& paid_of(const std::unordered_map<std::string, core::Decimal>& paid,
                             const Invoice& document) {
  static const core::Decimal kZero;
  const auto found = paid.find(document.id);
  return found == paid.end() ? kZero : found->second;
}

}  // namespace brevano::api
