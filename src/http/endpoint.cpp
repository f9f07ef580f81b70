/*
 * Turns a failed JSON body decode into the plain-text refusal, choosing the rejection kind from
 * the error's class.
 */
#include "http/endpoint.hpp"

namespace brevano::http::detail {

Response body_refusal(JsonDecodeError error) {
  const auto kind = error.kind == JsonDecodeError::Class::Syntax
                        ? BodyRejectionKind::MalformedJson
                        : BodyRejectionKind::WrongJsonShape;
  return json_rejection_response({kind, std::move(error.text)});
}

}  // namespace brevano::http::detail
