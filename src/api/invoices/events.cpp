/*
 * Passes a document event on to the webhook dispatcher, and quietly does nothing when the state
 * lacks its pool, secret key or webhook sender.
 */
#include "api/invoices/events.hpp"

#include "connect/webhook.hpp"

namespace brevano::api {

void announce_document_event(const AppState& state, std::string_view company_id,
                             std::string_view event, const invoicing::Invoice& document) {
  if (!state.pool || !state.secret_key || !state.webhook_sender) return;
  connect::dispatch_webhook(*state.pool, *state.secret_key, *state.webhook_sender, company_id,
                            event, document);
}

}  // namespace brevano::api
