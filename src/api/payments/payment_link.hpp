// POST /api/v1/invoices/:id/payment-link: a new Mollie or Stripe link for
// what is still open on one finalised invoice of the request's company
// (payments/payment_link.hpp makes it). Every signed-in caller may ask; the
// route waits on the provider, so it runs on the payment providers' part of
// the peer lane.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router payment_link_router(StateHandle state);

}  // namespace brevano::api
