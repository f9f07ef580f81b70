/*
 * Builds a reminder in steps that fill one PreparedDunning. The invoice is checked, its open
 * amount worked out and a level chosen; add_dunning_costs then derives costs and total from those,
 * and set_recipient settles the language. fill_dunning_texts comes last, because the placeholders
 * read the results of all the other steps. The checks report the first failure as a Result and
 * change nothing.
 */
#include "dunning/dunning_reminder.hpp"

#include <string_view>
#include <utility>

#include "core/money.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"

namespace brevano::dunning {

namespace {

using core::DomainError;

// The currency's symbol ("€" for EUR, else the code), a blank and the amount
// as customers read it.
std::string money_text(std::string_view currency, const core::Decimal& amount) {
  return core::currency_symbol(currency) + " " + core::format_money(amount);
}

// Each sentence brings its own leading blank: it follows a full stop.
std::string_view cost_sentence(core::DocLang lang) {
  // Every sentence must contain {}, because dunning_placeholders cuts the text there without
  // checking that it was found. Dutch is returned after the switch, so a value matching no case
  // gets it too.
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

core::Result<void> check_remindable(const invoicing::Invoice& invoice) {
  if (invoice.kind != invoicing::DocKind::Invoice) {
    return core::fail(DomainError::validation("error.dunning.only_invoice"));
  }
  if (!invoice.number) return core::fail(DomainError::validation("error.dunning.not_finalized"));
  if (!invoice.due_date) return core::fail(DomainError::validation("error.dunning.no_due_date"));
  return {};
}

core::Result<core::Decimal> outstanding_amount(const invoicing::Invoice& invoice,
                                               const core::Decimal& paid) {
  auto totals = invoicing::invoice_totals(invoice);
  if (!totals) return core::fail(totals.error());
  auto open = invoicing::open_amount(totals->gross, paid);
  if (!open) return core::fail(amount_out_of_range());
  return *open;
}

core::Result<void> check_open(const core::Decimal& outstanding) {
  // Zero is refused as well as a negative amount, so an overpaid invoice gets no reminder.
  if (outstanding <= core::Decimal()) {
    return core::fail(DomainError::validation("error.dunning.not_open"));
  }
  return {};
}

core::Result<DunningLevel> choose_dunning_level(const std::vector<DunningLevel>& levels,
                                                std::optional<std::int64_t> asked,
                                                std::int64_t last_ordinal_sent,
                                                std::int64_t days_overdue) {
  // A level asked for by ordinal skips the rules of next_due_level: the last ordinal sent and the
  // days overdue play no part, so the same level can be chosen again.
  if (asked) {
    for (const auto& candidate : levels) {
      if (candidate.ordinal == *asked) return candidate;
    }
    return core::fail(DomainError::not_found("DunningLevel", std::to_string(*asked)));
  }
  auto due = next_due_level(levels, last_ordinal_sent, days_overdue);
  if (!due) return core::fail(DomainError::validation("error.dunning.nothing_due"));
  return std::move(*due);
}

// Needs level, outstanding and days_overdue set beforehand. With 1000 open, statutory costs and 8
// % interest over 73 days, costs are 150, interest is 16 and the total is 1166. If a later sum
// fails, the new costs are already stored beside the old total, so the caller must not use the
// struct after an error.
core::Result<void> add_dunning_costs(PreparedDunning& prepared) {
  auto costs = dunning_costs(prepared.level, prepared.outstanding, prepared.days_overdue);
  if (!costs) return core::fail(costs.error());
  prepared.costs = *costs;
  auto extra = dunning_costs_total(prepared.costs);
  if (!extra) return core::fail(extra.error());
  auto total = prepared.outstanding.checked_add(*extra);
  if (!total) return core::fail(amount_out_of_range());
  prepared.total = *total;
  return {};
}

void set_recipient(PreparedDunning& prepared, std::optional<relations::Relation> relation) {
  prepared.relation = std::move(relation);
  // Reads the stored relation, not the parameter, which has been moved from by now.
  prepared.segment = prepared.relation ? prepared.relation->segment : "zakelijk";
  prepared.lang = prepared.relation ? prepared.relation->lang : core::DocLang::Nl;
}

void fill_dunning_texts(PreparedDunning& prepared, const std::optional<DunningText>& stored) {
  // Language and level name go into resolving the text, so both must be final here. Subject and
  // body are filled from the same values and can't disagree on an amount.
  const auto text = resolve_dunning_text(stored, prepared.lang, prepared.level.name);
  const auto values = dunning_placeholders(prepared);
  prepared.subject = fill_placeholders(text.subject, values);
  prepared.body = fill_placeholders(text.body, values);
}

Placeholders dunning_placeholders(const PreparedDunning& prepared) {
  const auto& invoice = prepared.invoice;
  const auto& currency = invoice.currency;
  // add_dunning_costs has summed the two already, so the sum fits.
  const auto extra =
      prepared.costs.costs.checked_add(prepared.costs.interest).value_or(core::Decimal());
  // The sentence names costs and interest as one amount: 15 in costs and 2.50 in interest are
  // announced as 17.50. When both are zero it stays empty, so a text that uses kosten_zin simply
  // reads on without it.
  std::string sentence;
  if (extra > core::Decimal()) {
    const auto pattern = cost_sentence(prepared.lang);
    const auto at = pattern.find("{}");
    sentence.append(pattern.substr(0, at))
        .append(money_text(currency, extra))
        .append(pattern.substr(at + 2));
  }
  // Every key is present even when its value is missing: without a relation klant falls back to
  // the invoice's relation id, and an absent number or due date becomes empty text.
  return {
      {"klant", prepared.relation ? prepared.relation->name : invoice.relation_id},
      {"factuurnummer", invoice.number.value_or("")},
      {"factuurdatum", invoice.issue_date.to_string()},
      {"vervaldatum", invoice.due_date ? invoice.due_date->to_string() : std::string()},
      {"dagen_te_laat", std::to_string(prepared.days_overdue)},
      {"openstaand", money_text(currency, prepared.outstanding)},
      {"kosten", money_text(currency, prepared.costs.costs)},
      {"rente", money_text(currency, prepared.costs.interest)},
      {"totaal", money_text(currency, prepared.total)},
      {"niveau", prepared.level.name},
      {"kosten_zin", std::move(sentence)},
  };
}

}  // namespace brevano::dunning
