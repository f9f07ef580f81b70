// Response: what a handler, a layer or the static service answers. Plain
// value type; the server writes it, adding Content-Length and Connection.
#pragma once

#include <string>

#include "http/headers.hpp"

namespace brevano::http {

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // `body` is already serialised JSON; Content-Type "application/json".
  static Response json(std::string body, int status = 200);
  // Content-Type "text/plain; charset=utf-8".
  static Response text(std::string body, int status = 200);
  // No body and no Content-Type.
  static Response empty(int status);
  // File contents with their media type (downloads, static files).
  static Response file(std::string bytes, std::string content_type, int status = 200);
};

}  // namespace brevano::http
