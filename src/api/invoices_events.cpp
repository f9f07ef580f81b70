#include "api/invoices_events.hpp"

namespace brevano::api {

void announce_document_event(const AppState&, std::string_view, std::string_view,
                             const invoicing::Invoice&) {
  // The webhook sender (src/connect/webhook.hpp) is not in the tree yet;
  // until it is, events end here.
}

}  // namespace brevano::api
