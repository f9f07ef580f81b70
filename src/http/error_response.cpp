/*
 * Maps domain errors to JSON error answers: a switch picks status and key, and error_key_response
 * builds the body. Kinds without an answer of their own leave the switch for one shared 500.
 */
#include "http/error_response.hpp"

#include "json/writer.hpp"

namespace brevano::http {

Response error_key_response(int status, std::string_view key) {
  std::string body = "{\"error_key\":";
  json::append_string(body, key);
  body += '}';
  return Response::json(std::move(body), status);
}

Response api_error_response(const core::DomainError& error) {
  using Kind = core::DomainError::Kind;
  switch (error.kind()) {
    case Kind::NotFound:
      return error_key_response(404, "error.not_found");
    case Kind::AlreadyExists:
      return error_key_response(409, "error.already_exists");
    case Kind::Validation:
      return error_key_response(400, error.text());
    case Kind::AuthFailed:
      return error_key_response(401, "error.auth_failed");
    case Kind::AccessDenied:
      return error_key_response(403, error.text());
    case Kind::RateLimited:
      return error_key_response(429, "error.rate_limited");
    // With no default label, the compiler can warn when a new kind lacks a case; at run time it
    // would end in the 500.
    case Kind::Storage:
    case Kind::Import:
    case Kind::Export:
    case Kind::Internal:
      break;
  }
  auto response = error_key_response(500, "error.internal");
  response.cause = error.debug();
  return response;
}

}  // namespace brevano::http
