// Document events for the company's webhook: "invoice.finalized" when a
// document receives its number, "invoice.paid" when it becomes paid. Both
// are announced after the change is stored, built from the document as
// stored. Announcing never fails its caller and never waits for the
// delivery itself: it reads the webhook settings and the document's
// external reference, then hands the signed body to the state's webhook
// sender.
#pragma once

#include <string_view>

#include "api/app_state.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// Hands the event to the webhook sender. The one place where the document
// endpoints meet it.
void announce_document_event(const AppState& state, std::string_view company_id,
                             std::string_view event, const invoicing::Invoice& document);

}  // namespace brevano::api
