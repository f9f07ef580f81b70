#include "api/payments/sepa.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "api/common.hpp"
#include "api/payments/bodies.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/text_filters.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "payments/amount_text.hpp"
#include "payments/sepa.hpp"
#include "relations/relation_service.hpp"
#include "storage/companies.hpp"
#include "storage/payments.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using core::Decimal;
using core::DomainError;
using payments::sepa_error;

// An account number as the file writes it: no white space, ASCII letters
// in upper case. Full case rules would turn a stored "ß" into "SS", another
// account; such a character stays and the IBAN check refuses it.
std::string account(std::string_view iban) {
  return core::to_ascii_upper(core::strip_whitespace(iban));
}

core::Result<http::Response> direct_debit(const AppState& state,
                                          const Input<CompanyQuery, DdBody>& in) {
  const auto& body = in.body;
  // The query's key wins whenever it is present, even blank.
  const auto company =
      company_or_default(in.query.company_id ? in.query.company_id : body.company_id);
  if (body.invoice_ids.empty()) return core::fail(sepa_error("no_invoices"));

  payments::DirectDebitBatch batch;
  auto name = storage::company_name(*state.pool, company);
  if (!name) return core::fail(name.error());
  batch.company_name = name->value_or("");
  batch.creditor_iban = account(storage::get_setting(*state.pool, company, "company_iban"));
  batch.creditor_id = storage::get_setting(*state.pool, company, "sepa_creditor_id");
  if (auto creditor = payments::check_creditor(batch); !creditor) {
    return core::fail(creditor.error());
  }

  const auto now = state.clock();
  const auto requested =
      body.collection_date ? core::Date::parse(*body.collection_date) : std::optional<core::Date>();
  batch.collection_date = requested.value_or(state.today());

  auto& documents = state.store->invoices();
  auto& relations = state.store->relations();
  // Kept only to refuse a sum the file cannot hold; the writer adds it anew.
  Decimal control_sum;
  // A document listed again is skipped: it is collected, and counted in the
  // control sum, once.
  std::unordered_set<std::string_view> listed;
  for (const auto& id : body.invoice_ids) {
    if (!listed.insert(id).second) continue;
    auto document = invoicing::require_document(documents, company, id);
    if (!document) return core::fail(document.error());
    const auto& invoice = *document;
    // Only invoices ask for payment: a credit note would be collected from
    // the customer it is owed to.
    if (!invoicing::is_payable(invoice)) return core::fail(sepa_error("not_finalized"));
    auto totals = invoicing::invoice_totals(invoice);
    if (!totals) return core::fail(totals.error());
    auto paid = storage::payments_total(*state.pool, company, invoice.id);
    if (!paid) return core::fail(paid.error());
    const auto open = invoicing::open_amount(totals->gross, *paid);
    if (!open) return core::fail(DomainError::internal("amount out of the decimal range"));
    // Less than a cent open is written 0.00: nothing to collect.
    if (payments::cut_to_cents(*open) <= Decimal()) continue;

    auto relation = relations::load_relation(relations, company, invoice.relation_id);
    if (!relation) return core::fail(relation.error());
    if (!*relation) return core::fail(sepa_error("debtor_incomplete"));
    const auto& debtor = **relation;
    payments::DirectDebitEntry entry{*invoice.number,
                                     debtor.name,
                                     account(debtor.iban.value_or("")),
                                     debtor.sepa_mandate_ref.value_or(""),
                                     debtor.sepa_mandate_date.value_or(""),
                                     *open};
    if (auto writable = payments::check_debtor(entry); !writable) {
      return core::fail(writable.error());
    }
    auto sum = payments::add_to_control_sum(control_sum, entry.amount);
    if (!sum) return core::fail(sum.error());
    control_sum = *sum;
    batch.entries.push_back(std::move(entry));
  }
  if (batch.entries.empty()) return core::fail(sepa_error("nothing_open"));

  auto answer = http::Response::file(payments::write_direct_debit(batch, now),
                                     "application/xml; charset=utf-8");
  answer.headers.add("Content-Disposition", "attachment; filename=\"sepa-incasso-" +
                                                payments::sepa_message_id(now) + ".xml\"");
  return answer;
}

}  // namespace

http::Router sepa_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/sepa/direct-debit", endpoint(state, direct_debit));
  return router;
}

}  // namespace brevano::api
