/*
 * Checks the options once, when a client is made, then runs each request through a Transfer of its
 * own: prepare() checks and sets up, curl_easy_perform() blocks for the exchange, finish() turns
 * curl's code into a response or an error. The process-wide curl initialisation lives here too,
 * and make() insists on it before handing out a client.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "core/text.hpp"
#include "net/curl_handles.hpp"
#include "net/transfer.hpp"

namespace brevano::net {
namespace {

HttpError error(HttpErrorKind kind, std::string message) {
  return {kind, std::move(message)};
}

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // Space, colon, control characters and non-ASCII bytes are outside this set, so a name cannot
  // end early or break its line.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (core::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string check_header(const Header& header) {
  if (!is_token(header.name)) return "header name is empty or not an HTTP token";
  if (!core::is_header_value(header.value)) {
    return "header " + header.name + " holds CR, LF or another control character";
  }
  return {};
}

std::string check_method(std::string_view method) {
  if (!is_token(method)) return "method is empty or not an HTTP token";
  return {};
}

ClientOptions limited_to(std::chrono::milliseconds limit) {
  ClientOptions options;
  options.connect_timeout = limit;
  options.total_timeout = limit;
  return options;
}

HttpResult<HttpClient> HttpClient::make(ClientOptions options) {
  // Zero must not get through: curl reads a total time-out of 0 as no limit at all.
  if (options.connect_timeout.count() <= 0 || options.total_timeout.count() <= 0) {
    return std::unexpected(error(HttpErrorKind::InvalidRequest, "time-outs must be positive"));
  }
  if (options.ca_file && !std::ifstream(*options.ca_file)) {
    return std::unexpected(error(HttpErrorKind::InvalidRequest, "CA file cannot be read"));
  }
  if (curl_global_ready() != CURLE_OK) {
    return std::unexpected(error(HttpErrorKind::Other, "curl cannot be initialised"));
  }
  return HttpClient(std::move(options));
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  Transfer transfer(options_, request);
  // A failure here returns before curl_easy_perform(), so nothing has been sent.
  if (auto prepared = transfer.prepare(); !prepared) return std::unexpected(prepared.error());
  return transfer.finish(curl_easy_perform(transfer.handle()));
}

CURLcode curl_global_ready() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // Threads arriving during the first call wait for it, so result is set before it is read. A
  // failure is kept and not tried again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

}  // namespace brevano::net
