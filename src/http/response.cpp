#include "http/response.hpp"

namespace brevano::http {

namespace {

Response with_type(int status, std::string body, std::string content_type) {
  Response response;
  response.status = status;
  response.headers.add("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

Response Response::json(std::string body, int status) {
  return with_type(status, std::move(body), "application/json");
}

Response Response::text(std::string body, int status) {
  return with_type(status, std::move(body), "text/plain; charset=utf-8");
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::file(std::string bytes, std::string content_type, int status) {
  return with_type(status, std::move(bytes), std::move(content_type));
}

}  // namespace brevano::http
