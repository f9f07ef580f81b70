#include "api/dunning/send.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "deliver/delivery.hpp"
#include "deliver/smtp_dispatcher.hpp"
#include "documents/dunning_letter.hpp"
#include "dunning/dunning_repository.hpp"
#include "invoicing/invoicing_service.hpp"

namespace brevano::api {

namespace {

using core::DomainError;

// The relation's address as stored, when there is one that is not blank.
std::optional<std::string> reachable_address(const PreparedDunning& prepared) {
  if (!prepared.relation || !prepared.relation->email) return std::nullopt;
  if (core::is_blank(*prepared.relation->email)) return std::nullopt;
  return prepared.relation->email;
}

}  // namespace

core::Result<void> send_dunning_email(const AppState& state, std::string_view company_id,
                                      const PreparedDunning& prepared) {
  auto address = reachable_address(prepared);
  if (!address) return core::fail(DomainError::validation("error.delivery.no_email"));
  auto pdf = documents::render_dunning_letter(*state.pool, *state.secret_key, *state.logos,
                                              company_id, prepared);
  if (!pdf) return core::fail(pdf.error());

  deliver::DeliveryMessage message;
  message.recipient_name = prepared.relation->name;
  message.recipient_email = std::move(address);
  message.subject = prepared.subject;
  message.body = prepared.body;
  message.attachments.push_back({
      .filename = "aanmaning-" + prepared.invoice.number.value_or("") + ".pdf",
      .content_type = "application/pdf",
      .data = std::move(*pdf),
  });
  message.kind = deliver::ChannelKind::Email;

  // Settings are read anew for every message, so a change applies at once.
  const auto dispatcher = deliver::smtp_dispatcher(*state.pool, *state.secret_key, company_id);
  // The outcome's detail is for diagnosis only: neither logged nor answered.
  if (!dispatcher.send(message).delivered()) {
    return core::fail(DomainError::validation("error.delivery.failed"));
  }
  return {};
}

core::Result<void> log_dunning(const AppState& state, std::string_view company_id,
                               const PreparedDunning& prepared, std::string_view channel) {
  dunning::DunningLogEntry entry;
  entry.company_id = company_id;
  entry.invoice_id = prepared.invoice.id;
  entry.level_ordinal = prepared.level.ordinal;
  entry.channel = channel;
  entry.sent_at = core::now_local_rfc3339();
  entry.amount_due = prepared.outstanding;
  auto costs = dunning::dunning_costs_total(prepared.costs);
  if (!costs) return core::fail(costs.error());
  entry.costs = *costs;
  auto& repository = state.store->dunning();
  auto stored = repository.insert_log(entry);
  if (!stored) return core::fail(stored.error());
  return {};
}

core::Result<std::uint64_t> run_auto_dunning(const AppState& state, std::string_view company_id) {
  auto& invoices = state.store->invoices();
  auto documents =
      invoicing::list_documents(invoices, company_id, invoicing::DocKind::Invoice, std::nullopt);
  if (!documents) return core::fail(documents.error());
  std::uint64_t count = 0;
  for (const auto& invoice : *documents) {
    const auto guard = state.reminder_locks->lock({company_id, invoice.id});
    // Whatever stops one invoice is dropped: it is tried again next run.
    auto prepared = prepare_dunning(state, company_id, invoice.id, std::nullopt);
    if (!prepared) continue;
    if (!reachable_address(*prepared)) continue;
    if (!send_dunning_email(state, company_id, *prepared)) continue;
    // The e-mail has gone out: a reminder that cannot be recorded would be
    // sent again by every later run, so the run stops here.
    if (auto logged = log_dunning(state, company_id, *prepared, "email"); !logged) {
      return core::fail(logged.error());
    }
    ++count;
  }
  return count;
}

}  // namespace brevano::api
