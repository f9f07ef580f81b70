// Request extraction: the steps that run between the layers and the
// handler, in this order: path parameters, query string, content-type test,
// body (read by the server, at most kBodyLimit bytes), JSON decoding. The
// first refusal is the whole answer, with a fixed status and a plain-text
// body that clients rely on, so the texts here must not change.
//
// The decoders themselves belong to each route (endpoint.hpp); this file
// maps their failures to answers. Every body and query refusal is also
// handed to the log (target "brevano::http") as a trace-level event
// "rejecting request" with its status, body text and kind. Thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "json/error.hpp"

namespace brevano::http {

// The log target of the HTTP layer.
inline constexpr std::string_view kHttpLogTarget = "brevano::http";

// Body data per request, counted by us as it arrives.
inline constexpr std::size_t kBodyLimit = 2'097'152;

enum class BodyRejectionKind {
  WrongContentType,  // 415
  BodyTooLarge,      // 413
  BodyReadFailed,    // 400, detail: the transport's error text
  MalformedJson,     // 400, detail: the reader's error text
  WrongJsonShape,    // 422, detail: the decoder's error text
};

struct BodyRejection {
  BodyRejectionKind kind;
  std::string detail;
};

// The status, Content-Type "text/plain; charset=utf-8" and fixed text of a
// body refusal.
Response json_rejection_response(const BodyRejection& rejection);

// 400 "Failed to deserialize query string: <message>".
Response query_rejection_response(std::string_view message);

// The content-type test of JSON bodies, on the first Content-Type value
// (nothing when the header is absent).
bool is_json_content_type(std::optional<std::string_view> content_type);
bool is_json_content_type(const Headers& headers);

// Percent-decodes a path segment: "%" and two hex digits become that byte;
// any other "%" stays as it is.
using core::percent_decode;

// A JSON decoding failure as the decoder reports it: a syntax error of the
// JSON text (answered 400) or well-formed JSON that does not fit the target
// type (answered 422). `text` is the full error text: path prefix, message
// and position.
struct JsonDecodeError {
  enum class Class { Syntax, Shape };
  Class kind;
  std::string text;
};

inline JsonDecodeError to_decode_error(JsonDecodeError error) {
  return error;
}
inline JsonDecodeError to_decode_error(const json::Error& error) {
  return {error.is_syntax() ? JsonDecodeError::Class::Syntax : JsonDecodeError::Class::Shape,
          error.text()};
}

// The first thing a routed request gets: decodes the raw path parameters in place. A
// parameter that is not UTF-8 after decoding is refused with 400
// "Invalid URL: Invalid UTF-8 in `name`"; nothing when the request may go on.
std::optional<Response> decode_path(Request& request);

}  // namespace brevano::http
