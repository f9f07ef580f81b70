// POST /api/v1/webhooks/test: an administrator checks a company's webhook
// settings by sending a signed "ping" to the configured receiver, with the
// same attempts, headers and pauses as a real event, awaited within the
// request. Answers {"delivered":true|false}; a receiver's failure is not an
// error of the endpoint, and nothing is stored or logged for it.
//
// The request can take as long as every attempt and pause together (about
// 17.4 s), so the route runs on the webhooks' part of the peer lane, never
// on an I/O thread or the worker pool.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router webhook_test_router(StateHandle state);

}  // namespace brevano::api
