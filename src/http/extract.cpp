/*
 * Judges the parts of a request that come before its handler and builds the plain-text refusals.
 * The content-type test walks the header value from left to right with token_run, cutting off each
 * part it has read, and leaves what follows the subtype to parameters_readable. Body and query
 * refusals pass through logged(), which hands them back unchanged; a path refusal is returned
 * directly.
 */
#include "http/extract.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace brevano::http {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Length of the run of token characters at the start of `text`.
std::size_t token_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  return n;
}

// Reads the parameters after the ";" that ends the subtype: each may be
// preceded by spaces and is name "=" (token | quoted string); a trailing ";"
// (or only spaces after it) is accepted.
bool parameters_readable(std::string_view rest) {
  // Each round reads one parameter. For " charset=utf-8" the space goes, the name run is 7, 8
  // characters are cut with the "=", the value run is 5, and the empty rest ends it with true.
  for (;;) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return true;
    const auto name = token_run(rest);
    // The size test must stay before the index: a name that runs to the end has no character after
    // it to look at.
    if (name == 0 || name == rest.size() || rest[name] != '=') return false;
    rest.remove_prefix(name + 1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        if (rest[i] == '\\') ++i;
      }
      // A backslash as the last character carries i one past the size, hence ">=" and not "==".
      // Either way the closing quote is missing.
      if (i >= rest.size()) return false;
      rest.remove_prefix(i + 1);
    } else {
      const auto value = token_run(rest);
      // An unquoted value may not be empty, while a quoted one may: "" leaves the loop above at
      // once with i at 1.
      if (value == 0) return false;
      rest.remove_prefix(value);
    }
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
  }
}

// Names for the log's rejection_type; a kind without a row here is logged with an empty one.
constexpr std::pair<BodyRejectionKind, std::string_view> kKindNames[] = {
    {BodyRejectionKind::WrongContentType, "WrongContentType"},
    {BodyRejectionKind::BodyTooLarge, "BodyTooLarge"},
    {BodyRejectionKind::BodyReadFailed, "BodyReadFailed"},
    {BodyRejectionKind::MalformedJson, "MalformedJson"},
    {BodyRejectionKind::WrongJsonShape, "WrongJsonShape"},
};

std::string_view kind_name(BodyRejectionKind kind) {
  for (const auto& [value, name] : kKindNames) {
    if (value == kind) return name;
  }
  return {};
}

Response refusal_of(const BodyRejection& rejection) {
  switch (rejection.kind) {
    case BodyRejectionKind::WrongContentType:
      return Response::text("Expected request with `Content-Type: application/json`", 415);
    case BodyRejectionKind::BodyTooLarge:
      return Response::text("Failed to buffer the request body: length limit exceeded", 413);
    case BodyRejectionKind::BodyReadFailed:
      break;
    case BodyRejectionKind::MalformedJson:
      return Response::text("Failed to parse the request body as JSON: " + rejection.detail, 400);
    case BodyRejectionKind::WrongJsonShape:
      return Response::text(
          "Failed to deserialize the JSON body into the target type: " + rejection.detail, 422);
  }
  return Response::text("Failed to buffer the request body: " + rejection.detail, 400);
}

// The refusal at trace level, off at the default level. The text is
// quoted: it repeats parts of the request, which must not break the line.
Response logged(Response refusal, std::string_view kind) {
  const auto log = core::target_logger(kHttpLogTarget);
  // Asked first, so that the body is not quoted when the event would be dropped.
  if (log->should_log(spdlog::level::trace)) {
    log->trace("rejecting request status={} body_text={} rejection_type={}", refusal.status,
               core::debug_quote(refusal.body), kind);
  }
  return refusal;
}

}  // namespace

Response json_rejection_response(const BodyRejection& rejection) {
  return logged(refusal_of(rejection), kind_name(rejection.kind));
}

Response query_rejection_response(std::string_view message) {
  return logged(Response::text(fmt::format("Failed to deserialize query string: {}", message), 400),
                "QueryRefusal");
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type || !is_header_text(*content_type)) return false;
  std::string_view value = *content_type;
  if (value == "*/*") return false;

  const auto type_length = token_run(value);
  if (type_length == 0 || type_length == value.size() || value[type_length] != '/') return false;
  const auto type = value.substr(0, type_length);
  value.remove_prefix(type_length + 1);

  const auto subtype_length = token_run(value);
  if (subtype_length == 0) return false;
  const auto subtype = value.substr(0, subtype_length);
  value.remove_prefix(subtype_length);
  if (!value.empty()) {
    // The ";" must follow the subtype directly: "application/json ; a=b" is refused for its space,
    // while "application/json;" passes with nothing after it.
    if (value.front() != ';' || !parameters_readable(value.substr(1))) return false;
  }

  std::string_view proper = subtype;
  std::string_view suffix;
  // Splits at the last plus: "problem+json" gives "problem" and "json". A plus in first place does
  // not split, so "+json" stays whole and matches neither name below.
  if (const auto plus = subtype.rfind('+'); plus != std::string_view::npos && plus > 0) {
    proper = subtype.substr(0, plus);
    suffix = subtype.substr(plus + 1);
  }
  return core::ascii_iequals(type, "application") &&
         (core::ascii_iequals(proper, "json") || core::ascii_iequals(suffix, "json"));
}

bool is_json_content_type(const Headers& headers) {
  return is_json_content_type(headers.get("Content-Type"));
}

// Call it once per request: a second pass would decode again, turning "%2541" first into "%41" and
// then into "A". On a refusal the parameters before the bad one are already decoded.
std::optional<Response> decode_path(Request& request) {
  for (auto& [name, value] : request.params) {
    value = percent_decode(value);
    // Checked after decoding, since "%FF" is plain ASCII until it becomes the byte 0xFF.
    if (!core::is_valid_utf8(value)) {
      return Response::text(fmt::format("Invalid URL: Invalid UTF-8 in `{}`", name), 400);
    }
  }
  return std::nullopt;
}

}  // namespace brevano::http
