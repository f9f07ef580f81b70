// The two read-only endpoints of the bank-import group and the open
// invoices they share.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "api/common.hpp"
#include "api/payments/bank_handlers.hpp"
#include "api/payments/bank_import.hpp"
#include "core/clock.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "json/writer.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

namespace {

using core::Decimal;

// The entry as the matcher reads it. A stored date that does not read
// counts as today, so a bad row never fails the list.
payments::StatementEntry statement_entry(const storage::BankEntry& row, const Decimal& amount) {
  // The amount comes in already parsed, because the caller reads it first to decide whether to
  // match at all. The other fields are taken from the row, and a missing name, IBAN or reference
  // stays missing.
  payments::StatementEntry entry;
  entry.amount = amount;
  entry.booked_on = core::Date::parse(row.booked_on).value_or(core::today_local());
  entry.currency = row.currency;
  entry.description = row.description;
  entry.counterparty_name = row.counterparty_name;
  entry.counterparty_iban = row.counterparty_iban;
  entry.structured_ref = row.structured_ref;
  return entry;
}

// Writes the amount as the stored text, even when that text does not parse. An entry without
// suggestions gets an empty candidates array, so the key is present in every row.
void write_entry(json::Writer& w, const storage::BankEntry& entry,
                 const std::vector<payments::MatchSuggestion>& suggestions) {
  w.begin_object();
  w.key("amount");
  w.string(entry.amount);
  w.key("booked_on");
  w.string(entry.booked_on);
  w.key("candidates");
  w.begin_array();
  for (const auto& suggestion : suggestions) payments::write_match_suggestion_json(w, suggestion);
  w.end_array();
  w.key("counterparty_iban");
  optional_string(w, entry.counterparty_iban);
  w.key("counterparty_name");
  optional_string(w, entry.counterparty_name);
  w.key("currency");
  w.string(entry.currency);
  w.key("description");
  w.string(entry.description);
  w.key("id");
  w.string(entry.id);
  w.key("matched_invoice_id");
  optional_string(w, entry.matched_invoice_id);
  w.key("status");
  w.string(entry.status);
  w.key("structured_ref");
  optional_string(w, entry.structured_ref);
  w.end_object();
}

}  // namespace

// Builds the invoices a payment could still belong to: numbered, with a positive amount open, and
// with the relation's name and IBAN where known. Paid sums and totals are worked out again on
// every call. One invoice whose totals fail, or whose open amount is out of range, fails the whole
// call, so callers never get a partial list. The result keeps the order of the repository's list,
// which the stable sort in open_invoices builds on.
core::Result<std::vector<payments::MatchCandidate>> bank_match_candidates(
    const AppState& state, std::string_view company_id) {
  auto& documents = state.store->invoices();
  auto invoices = documents.list(company_id, invoicing::DocKind::Invoice, std::nullopt);
  if (!invoices) return core::fail(invoices.error());
  // One read of all payments and, once an invoice is open, one of all
  // relations, instead of one query per invoice.
  auto paid = storage::paid_per_invoice(*state.pool, company_id);
  if (!paid) return core::fail(paid.error());
  std::optional<std::unordered_map<std::string, relations::Relation>> relations_by_id;

  std::vector<payments::MatchCandidate> candidates;
  for (const auto& invoice : *invoices) {
    // Skipped before its totals are computed, so an invoice without a number cannot fail the list.
    // The number is also dereferenced without a test further down.
    if (!invoice.number) continue;
    auto totals = invoicing::invoice_totals(invoice);
    if (!totals) return core::fail(totals.error());
    auto outstanding = invoicing::open_amount(totals->gross, storage::paid_of(*paid, invoice));
    if (!outstanding) return core::fail(core::DomainError::internal("amount out of range"));
    // With a gross total of 121.00, payments of 100.00 leave 21.00 and the invoice stays. Payments
    // of 121.00 leave zero and payments of 130.00 leave -9.00, and in both cases it drops out.
    if (*outstanding <= Decimal()) continue;

    if (!relations_by_id) {
      auto& repository = state.store->relations();
      auto all = repository.list(company_id, std::nullopt);
      if (!all) return core::fail(all.error());
      relations_by_id.emplace();
      // The map's pair builds its key before its value, so the id is copied before the relation is
      // moved from.
      for (auto& relation : *all) relations_by_id->emplace(relation.id, std::move(relation));
    }
    // IBAN and name start empty and stay so when the relation is not in the map: such an invoice
    // is still offered, only with less to match on.
    payments::MatchCandidate candidate{invoice.id, *invoice.number, std::nullopt, std::nullopt,
                                       *outstanding};
    if (const auto relation = relations_by_id->find(invoice.relation_id);
        relation != relations_by_id->end()) {
      candidate.relation_iban = relation->second.iban;
      candidate.relation_name = relation->second.name;
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// The status goes to the query as given; the default of "unmatched" is set in list_entries.
core::Result<std::vector<storage::BankEntry>> collect_bank_entries(const AppState& state,
                                                                   std::string_view company_id,
                                                                   std::string_view status) {
  return storage::list_bank_entries(*state.pool, company_id, status);
}

namespace bank {

core::Result<http::Response> list_entries(const AppState& state,
                                          const Input<BankEntriesQuery>& in) {
  const auto company = company_of(in);
  const std::string status = in.query.status.value_or("unmatched");
  auto entries = collect_bank_entries(state, company, status);
  if (!entries) return core::fail(entries.error());
  // Loaded once and shared by all entries, also when none of them turns out to need suggestions.
  // An error here therefore fails the list whatever its entries are.
  auto candidates = bank_match_candidates(state, company);
  if (!candidates) return core::fail(candidates.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& entry : *entries) {
    // An unreadable amount becomes zero and so fails the test below, but the entry itself is still
    // listed.
    const auto amount = Decimal::parse(entry.amount).value_or(Decimal());
    std::vector<payments::MatchSuggestion> suggestions;
    // Only money received and not yet handled gets suggestions: an unmatched entry of 50.00 is
    // compared with the candidates, while one of -50.00, or one already booked, is listed with
    // none.
    if (amount > Decimal() && entry.status == "unmatched") {
      suggestions = payments::suggest_matches(statement_entry(entry, amount), *candidates);
    }
    write_entry(w, entry, suggestions);
  }
  w.end_array();
  w.end_object();
  return http::Response::json(std::move(out));
}

core::Result<http::Response> open_invoices(const AppState& state, const Input<CompanyQuery>& in) {
  auto candidates = bank_match_candidates(state, company_of(in));
  if (!candidates) return core::fail(candidates.error());
  // By number as text, byte by byte; equal numbers keep newest first.
  std::stable_sort(candidates->begin(), candidates->end(),
                   [](const payments::MatchCandidate& a, const payments::MatchCandidate& b) {
                     // As text, number "10" comes before "9".
                     return a.number < b.number;
                   });

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& candidate : *candidates) {
    w.begin_object();
    w.key("invoice_id");
    w.string(candidate.invoice_id);
    w.key("number");
    w.string(candidate.number);
    w.key("outstanding");
    w.string(candidate.outstanding.to_string());
    w.key("relation_name");
    optional_string(w, candidate.relation_name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace bank

}  // namespace brevano::api
