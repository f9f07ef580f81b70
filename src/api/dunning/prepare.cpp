#include "api/dunning/prepare.hpp"

#include <utility>
#include <vector>

#include "api/dunning/rules.hpp"
#include "core/clock.hpp"
#include "core/money.hpp"
#include "documents/pdf_page.hpp"
#include "dunning/dunning_service.hpp"
#include "dunning/dunning_text.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/totals.hpp"
#include "relations/relation_service.hpp"
#include "storage/dunning.hpp"
#include "storage/invoices.hpp"
#include "storage/payments.hpp"
#include "storage/relations.hpp"

namespace brevano::api {

namespace {

using core::DomainError;

// The currency's symbol ("€" for EUR, else the code), a blank and the amount
// as customers read it.
std::string money_text(std::string_view currency, const core::Decimal& amount) {
  return documents::currency_symbol(currency) + " " + core::format_money(amount);
}

// Each sentence brings its own leading blank: it follows a full stop.
std::string_view cost_sentence(core::DocLang lang) {
  switch (lang) {
    case core::DocLang::En:
      return " In addition we charge {} in costs.";
    case core::DocLang::De:
      return " Zus\u00e4tzlich berechnen wir {} an Kosten.";
    case core::DocLang::Fr:
      return " Nous facturons en outre {} de frais.";
    case core::DocLang::Nl:
      break;
  }
  return " Daarnaast brengen wij {} aan kosten in rekening.";
}

DomainError amount_out_of_range() {
  return DomainError::validation("error.dunning.amount_out_of_range");
}

}  // namespace

core::Result<core::Decimal> outstanding_amount(const AppState& state, std::string_view company_id,
                                               const invoicing::Invoice& invoice) {
  auto totals = invoicing::invoice_totals(invoice);
  if (!totals) return core::fail(totals.error());
  auto paid = storage::payments_total(*state.pool, company_id, invoice.id);
  if (!paid) return core::fail(paid.error());
  auto open = totals->gross.checked_sub(*paid);
  if (!open) return core::fail(amount_out_of_range());
  return *open;
}

Placeholders dunning_placeholders(const invoicing::Invoice& invoice,
                                  const std::optional<relations::Relation>& relation,
                                  std::int64_t days_overdue, const core::Decimal& outstanding,
                                  const dunning::DunningCosts& costs, const core::Decimal& total,
                                  const dunning::DunningLevel& level, core::DocLang lang) {
  const auto& currency = invoice.currency;
  // The preparation has summed the two already, so the sum fits.
  const auto extra = costs.costs.checked_add(costs.interest).value_or(core::Decimal());
  std::string sentence;
  if (extra > core::Decimal()) {
    const auto pattern = cost_sentence(lang);
    const auto at = pattern.find("{}");
    sentence.append(pattern.substr(0, at))
        .append(money_text(currency, extra))
        .append(pattern.substr(at + 2));
  }
  return {
      {"klant", relation ? relation->name : invoice.relation_id},
      {"factuurnummer", invoice.number.value_or("")},
      {"factuurdatum", invoice.issue_date.to_string()},
      {"vervaldatum", invoice.due_date ? invoice.due_date->to_string() : std::string()},
      {"dagen_te_laat", std::to_string(days_overdue)},
      {"openstaand", money_text(currency, outstanding)},
      {"kosten", money_text(currency, costs.costs)},
      {"rente", money_text(currency, costs.interest)},
      {"totaal", money_text(currency, total)},
      {"niveau", level.name},
      {"kosten_zin", std::move(sentence)},
  };
}

core::Result<PreparedDunning> prepare_dunning(const AppState& state, std::string_view company_id,
                                              std::string_view invoice_id,
                                              std::optional<std::int64_t> level) {
  storage::SqliteInvoiceRepository invoices(*state.pool);
  auto loaded = invoicing::load_document(invoices, company_id, invoice_id);
  if (!loaded) return core::fail(loaded.error());
  if (!*loaded) return core::fail(DomainError::not_found("Invoice", std::string(invoice_id)));
  PreparedDunning prepared;
  prepared.invoice = std::move(**loaded);
  const auto& invoice = prepared.invoice;
  if (invoice.kind != invoicing::DocKind::Invoice) {
    return core::fail(DomainError::validation("error.dunning.only_invoice"));
  }
  if (!invoice.number) return core::fail(DomainError::validation("error.dunning.not_finalized"));
  if (!invoice.due_date) return core::fail(DomainError::validation("error.dunning.no_due_date"));

  auto outstanding = outstanding_amount(state, company_id, invoice);
  if (!outstanding) return core::fail(outstanding.error());
  if (*outstanding <= core::Decimal()) {
    return core::fail(DomainError::validation("error.dunning.not_open"));
  }
  prepared.outstanding = *outstanding;
  prepared.days_overdue = core::today_local().days_since(*invoice.due_date);

  storage::SqliteDunningRepository reminders(*state.pool);
  auto levels = dunning::list_dunning_levels(reminders, company_id);
  if (!levels) return core::fail(levels.error());
  auto last = reminders.last_level_sent(company_id, invoice.id);
  if (!last) return core::fail(last.error());

  if (level) {
    const dunning::DunningLevel* asked = nullptr;
    for (const auto& candidate : *levels) {
      if (candidate.ordinal == *level) {
        asked = &candidate;
        break;
      }
    }
    if (asked == nullptr) {
      return core::fail(DomainError::not_found("DunningLevel", std::to_string(*level)));
    }
    prepared.level = *asked;
  } else {
    auto due = next_due_level(*levels, last->value_or(0), prepared.days_overdue);
    if (!due) return core::fail(DomainError::validation("error.dunning.nothing_due"));
    prepared.level = std::move(*due);
  }

  auto costs = dunning::dunning_costs(prepared.level, prepared.outstanding, prepared.days_overdue);
  if (!costs) return core::fail(costs.error());
  prepared.costs = *costs;
  auto extra = dunning::dunning_costs_total(prepared.costs);
  if (!extra) return core::fail(extra.error());
  auto total = prepared.outstanding.checked_add(*extra);
  if (!total) return core::fail(amount_out_of_range());
  prepared.total = *total;

  storage::SqliteRelationRepository relations(*state.pool);
  auto relation = relations::load_relation(relations, company_id, invoice.relation_id);
  if (!relation) return core::fail(relation.error());
  prepared.relation = std::move(*relation);
  prepared.segment = prepared.relation ? prepared.relation->segment : "zakelijk";
  prepared.lang = prepared.relation ? prepared.relation->lang : core::DocLang::Nl;

  auto stored =
      dunning::find_dunning_text(reminders, company_id, prepared.level.ordinal, prepared.segment);
  if (!stored) return core::fail(stored.error());
  const auto text = dunning::resolve_dunning_text(*stored, prepared.lang, prepared.level.name);
  const auto values =
      dunning_placeholders(invoice, prepared.relation, prepared.days_overdue, prepared.outstanding,
                           prepared.costs, prepared.total, prepared.level, prepared.lang);
  prepared.subject = dunning::fill_placeholders(text.subject, values);
  prepared.body = dunning::fill_placeholders(text.body, values);
  return prepared;
}

}  // namespace brevano::api
