// The route groups of money and derived documents, merged into the API
// router as one: payments and mark-paid, conversion, duplicate, deposit and
// collective invoices.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router invoice_money_routes(StateHandle state);

}  // namespace brevano::api
