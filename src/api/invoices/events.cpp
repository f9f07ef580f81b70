#include "api/invoices/events.hpp"

#include "connect/webhook.hpp"

namespace brevano::api {

connect::WebhookSender& webhook_sender(const AppState&) {
  // Built at the first event, so a server that never announces one starts
  // no delivery threads.
  static connect::WebhookSender sender;
  return sender;
}

void announce_document_event(const AppState& state, std::string_view company_id,
                             std::string_view event, const invoicing::Invoice& document) {
  if (!state.pool || !state.secret_key) return;
  connect::dispatch_webhook(*state.pool, *state.secret_key, webhook_sender(state), company_id,
                            event, document);
}

}  // namespace brevano::api
