// Endpoints that act on one company (`?company_id=`), with or without a JSON
// body, for handlers `f(const AppState&, const http::Request&)`.
#pragma once

#include "api/common.hpp"
#include "http/decoders.hpp"

namespace brevano::api {

template <class F>
http::Endpoint with_company(const StateHandle& state, F f) {
  return {.handler = with_state(state, f), .query = http::query_record<CompanyQuery>()};
}

template <class Body, class F>
http::Endpoint with_company_and_body(const StateHandle& state, F f) {
  return {.handler = with_state(state, f),
          .query = http::query_record<CompanyQuery>(),
          .body = http::BodyKind::Json,
          .json = http::json_body<Body>()};
}

}  // namespace brevano::api
