#include "http/error_response.hpp"

#include <fmt/format.h>

namespace brevano::http {

namespace {

// TODO(json): use the json writer once src/json has it.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Response error_key_response(int status, std::string_view key) {
  return Response::json("{\"error_key\":" + json_string(key) + "}", status);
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
    case Kind::Storage:
    case Kind::Import:
    case Kind::Export:
    case Kind::Internal:
      break;
  }
  return error_key_response(500, "error.internal");
}

}  // namespace brevano::http
