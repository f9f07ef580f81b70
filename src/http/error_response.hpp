// The one place where a DomainError meets the wire: a status chosen by the
// variant and the body {"error_key":"<key>"}. Only Validation and
// AccessDenied carry their own key; every other payload (entity, id,
// database message) is never sent. A 500 answer keeps the error's debug form
// as its `cause`, which the server logs.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/response.hpp"

namespace brevano::http {

Response api_error_response(const core::DomainError& error);

// A JSON error body with that status and key, for the answers that layers
// build themselves (401 "error.unauthorized", 429 "error.rate_limited").
Response error_key_response(int status, std::string_view key);

// A handler's outcome on the wire: its response, or the error body.
inline Response respond(core::Result<Response> result) {
  return result ? std::move(*result) : api_error_response(result.error());
}

}  // namespace brevano::http
