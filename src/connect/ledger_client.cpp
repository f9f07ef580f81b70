/*
 * Sends bookings to the service and turns every outcome into a value or a validation error. A
 * caller first gets a LedgerAccess from ledger_access, which reads the company's settings, and
 * passes it to post_booking or test_ledger_connection. Both build their request with
 * ledger_request, so address and token are treated alike. The booking then goes through
 * net::call_peer and has its answer decoded, while the test uses a client directly and looks at
 * the status alone.
 */
#include "connect/ledger_client.hpp"

#include <utility>

#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/peer_call.hpp"
#include "storage/settings.hpp"

namespace brevano::connect {

namespace {

using core::DomainError;

net::ClientOptions client_options(const LedgerLimits& limits) {
  net::ClientOptions options;
  options.connect_timeout = limits.connect_timeout;
  options.total_timeout = limits.total_timeout;
  return options;
}

// A request to `path` below the service, with the bearer token when there
// is one.
net::HttpRequest ledger_request(std::string method, const LedgerAccess& access,
                                std::string_view path) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = net::url_below(access.url, path);
  // Trimming happens only for the header: a stored " abc " goes out as "Bearer abc", and a token
  // of nothing but white space adds no Authorization header at all.
  if (const auto token = core::trim_ws(access.token); !token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  }
  return request;
}

}  // namespace

core::Result<LedgerAccess> ledger_access(storage::Pool& pool, const auth::SecretKey& key,
                                         std::string_view company_id) {
  LedgerAccess access;
  access.url = storage::get_setting(pool, company_id, "ledger_url");
  // A blank address gets the same error key as a service that does not answer, so a caller cannot
  // tell the two apart by the key.
  if (core::is_blank(access.url)) {
    return core::fail(DomainError::validation("error.ledger.unreachable"));
  }
  access.token =
      auth::reveal_secret(storage::get_setting(pool, company_id, "ledger_api_token"), key);
  return access;
}

core::Result<BookResult> post_booking(const LedgerAccess& access, const LedgerDocument& document,
                                      const LedgerLimits& limits) {
  auto request = ledger_request("POST", access, "/api/v1/sales-invoices/book");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = ledger_document_json(document);
  auto answer = net::call_peer({.peer = "Kastrel",
                                .operation = "/sales-invoices/book",
                                .error_area = "error.ledger",
                                .log_target = kLedgerLogTarget,
                                .options = client_options(limits)},
                               request);
  if (!answer) return core::fail(answer.error());
  auto result = decode_book_result(answer->body);
  // An answer has arrived by now, so the service may have booked the document even though its text
  // cannot be read.
  if (!result) {
    return core::fail(DomainError::validation("error.ledger.failed:error decoding response body: " +
                                              result.error().message_with_position()));
  }
  return std::move(*result);
}

core::Result<void> test_ledger_connection(const LedgerAccess& access, const LedgerLimits& limits) {
  auto request = ledger_request("GET", access, "/api/v1/health");
  // Only the status counts; the body is never read.
  request.body_mode = net::BodyMode::Skip;
  auto client = net::HttpClient::make(client_options(limits));
  // A client that cannot be made, a failed send and a status outside 2xx all fall through to the
  // one error below.
  if (client) {
    if (auto answer = client->send(request); answer && answer->is_success()) return {};
  }
  return core::fail(DomainError::validation("error.ledger.unreachable"));
}

}  // namespace brevano::connect
