// The caller check of the integration API: outside systems (webshops, tills,
// other programs) present an API key instead of a session, in the header
// "Authorization: Bearer qvd_<key id>_<secret>". The key is found by its id,
// a revoked key is refused before any Argon2 work, and only then is the
// secret verified against the stored hash. A key that passes acts for its
// own company, whatever company a query or body names.
//
// Every refusal is one and the same answer, 401
// {"error_key":"error.integration.unauthorized"}, and none is logged: a
// caller learns nothing about which part of its key was wrong.
//
// The verification costs an Argon2 computation (tens of milliseconds of
// CPU), so the integration routes run on the worker pool and this check, as
// their layer, runs there with them. Thread-safe: nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "api/common.hpp"
#include "http/endpoint.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace brevano::api {

// The two parts of a presented token.
struct ApiKeyToken {
  std::string_view key_id;  // may be empty
  std::string_view secret;  // may be empty and may hold "_"
};

// The token of the first `authorization` header: "Bearer " (exactly, seven
// bytes) before it, white space around it trimmed, "qvd_" at its start, and
// split at the first "_" after that prefix. Nothing when any of that fails,
// or when the header holds a byte outside visible ASCII and tab.
std::optional<ApiKeyToken> api_key_token(const http::Headers& headers);

// The company a key of the headers belongs to, when the key exists, is not
// revoked and its secret matches (its last use is then recorded); nothing
// for every refusal, a failed look-up included.
std::optional<std::string> api_key_company(const AppState& state, const http::Headers& headers);

// The layer of the integration routes: lets a request with a valid key pass,
// admitted (http::Request::admitted), with the key's company noted as the
// extension "company_id", and answers every other one with the refusal.
std::optional<http::Response> require_api_key(const AppState& state, const http::Request& request);

// 401 {"error_key":"error.integration.unauthorized"}.
http::Response api_key_refusal();

// The company the layer noted; nothing on a request it did not pass.
std::optional<std::string_view> integration_company(const http::Request& request);

// Whom an integration handler acts for: the company of the API key. A
// `company_id` in the query or body plays no part.
struct IntegrationCtx {
  std::string company_id;
};

template <class Query, class Body>
using IntegrationHandler = core::Result<http::Response> (*)(const AppState&, const IntegrationCtx&,
                                                            const Input<Query, Body>&);

// The endpoint of an integration handler, given the key's company: on the
// worker pool (the key check is CPU work), or where `options` name besides
// (a sale that asks for an e-mail waits on the SMTP server). Registered on
// a router that require_api_key guards; a request that did not pass that
// layer is refused as unauthorised.
template <class Query, class Body>
http::Endpoint integration_endpoint(StateHandle state, IntegrationHandler<Query, Body> handler,
                                    http::EndpointOptions options = {}) {
  options.worker_pool = true;
  return endpoint<Query, Body>(
      std::move(state),
      [handler](const AppState& app, const Input<Query, Body>& in) -> core::Result<http::Response> {
        const auto company = integration_company(in.request);
        if (!company) return api_key_refusal();
        return handler(app, IntegrationCtx{std::string(*company)}, in);
      },
      std::move(options));
}

}  // namespace brevano::api
