// The route groups of money, derived documents and the webhook check,
// merged into the API router as one: payments and mark-paid, conversion,
// duplicate, deposit and collective invoices, and the webhook test ping.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router invoice_money_routes(StateHandle state);

}  // namespace brevano::api
