// Request: one HTTP request as the router, the layers and the handlers see
// it. The server fills it from the wire; nothing in it refers to the
// transport, so endpoint code compiles without Beast or Asio.
//
// `path` is the raw path of the target (no percent-decoding: routing works
// on it as sent). `params` hold the path parameters: raw while the layers
// run, percent-decoded (and checked to be UTF-8) before the handler runs.
// `body` is filled only for routes that take a body, after the layers and
// the path and query decoding have passed.
//
// A handler receives the request as const; it is never shared between
// requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.hpp"

namespace brevano::http {

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the raw request target
  std::string path;    // the raw path of the target, without the query; "/" when empty
  std::string query;   // the raw text after the first "?"; empty without one
  Headers headers;
  std::string body;
  // Path parameters in template order.
  std::vector<std::pair<std::string, std::string>> params;
  // The template of the matched route (empty for unrouted requests), for
  // the layers.
  std::string route;
  // The user of the live session that the session check found, so that a
  // handler needing it does not look it up again; empty before that check,
  // on exempt paths and in single-user mode. Mutable: the check notes it on
  // a request that it otherwise hands on exactly as received.
  mutable std::optional<std::string> session_user;
  // What a layer established about the caller, by name, for the handler
  // (the integration API's key check sets "company_id"). Layers see the
  // request as const: noting such a fact is the one change they may make.
  mutable std::vector<std::pair<std::string, std::string>> extensions;
  // Whether a layer has admitted the caller (the API's: a live session, an
  // API key, or a server without sign-in). The body of a request that none
  // admits, a stranger's, may hold only the strangers' part of the server's
  // body budget. Mutable for the same reason as `session_user`.
  mutable bool admitted = false;

  // The decoded path parameter of that name, or nothing.
  std::optional<std::string_view> param(std::string_view name) const;
  // The extension of that name, or nothing.
  std::optional<std::string_view> extension(std::string_view name) const;
};

// Splits a request target into its raw path and raw query. An absolute-form
// target (scheme and authority) gives only its path.
std::pair<std::string, std::string> split_target(std::string_view target);

}  // namespace brevano::http
