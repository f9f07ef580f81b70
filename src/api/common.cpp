/*
 * Settles which company a request means and builds the small JSON answers the endpoint groups
 * share.
 */
#include "api/common.hpp"

#include "core/text.hpp"
#include "json/writer.hpp"

namespace brevano::api {

std::string company_or_default(const std::optional<std::string>& company_id) {
  if (!company_id) return "default";
  const auto trimmed = core::trim_ws(*company_id);
  // Blank text must not become a company of its own: " " gives "default" and " shop1 " gives
  // "shop1".
  return trimmed.empty() ? std::string("default") : std::string(trimmed);
}

void optional_string(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

http::Response status_answer(std::string_view status) {
  std::string body = "{\"status\":";
  // `append_string` adds the quotes itself, so the literals around it carry none for the value.
  json::append_string(body, status);
  body += '}';
  return http::Response::json(std::move(body));
}

http::Response id_status_answer(std::string_view id, std::string_view status) {
  std::string body = "{\"id\":";
  json::append_string(body, id);
  body += ",\"status\":";
  json::append_string(body, status);
  body += '}';
  return http::Response::json(std::move(body));
}

}  // namespace brevano::api
