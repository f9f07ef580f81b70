// HttpClient: the one way this server calls out over HTTP (documents engine,
// ledger, Peppol, VAT check, payment providers, shops, webhooks).
//
// Every call keeps to the same rules, whoever makes it:
// - only http:// and https:// URLs with a host; anything else is refused
//   before a connection is opened;
// - redirects are never followed: a 3xx answer comes back as it is;
// - TLS peers are verified (system store, or the CA file of the options);
// - a connect time-out and a total time-out bound every call;
// - header names must be HTTP tokens and values free of CR, LF and other
//   control characters, checked before sending, so outside text put into a
//   header can never add a header or a request of its own;
// - the answer's body is capped; a larger one is an error, not a truncation;
// - proxies from the environment are not used.
// Only Host, Content-Length (when there is a body) and the caller's headers
// go out; curl's own defaults (Accept, Expect) are switched off.
//
// Errors come back as values that tell a connection failure from a time-out,
// so callers can answer their "...unreachable" keys. Error texts name at most
// the host and port, never the path, query, headers or body, so they are safe
// to log.
//
// Thread-safety: an HttpClient holds only its options; send() uses its own
// handle per call, so one client may be used by any number of threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_texts.hpp"

namespace brevano::net {

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

enum class BodyMode {
  Read,  // the body is read up to the cap
  // The call ends as soon as the head of a final answer has arrived; the
  // body stays unread (webhook deliveries only care about the status).
  Skip,
  // The body is read only for a final answer in 200..299; any other answer
  // ends the call at its head (a refusal's body is never wanted).
  ReadOnSuccess,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order.
  std::vector<Header> headers;
  // Sent when not empty, or always for POST, PUT and PATCH.
  std::string body;
  BodyMode body_mode = BodyMode::Read;
};

struct HttpResponse {
  int status = 0;
  // The final answer's header fields in the order received.
  std::vector<Header> headers;
  std::string body;

  // The first value of `name`, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

enum class HttpErrorKind {
  InvalidRequest,  // bad URL, scheme, method or header; nothing was sent
  Connect,         // name not resolved or connection refused/failed
  Timeout,         // the connect or the total time-out ran out
  Tls,             // handshake or certificate verification failed
  TooLarge,        // the answer's body is over the cap
  Other,           // any other transfer failure
};

inline constexpr auto kHttpErrorKindTexts = std::to_array<core::EnumText<HttpErrorKind>>({
    {HttpErrorKind::InvalidRequest, "invalid_request"},
    {HttpErrorKind::Connect, "connect"},
    {HttpErrorKind::Timeout, "timeout"},
    {HttpErrorKind::Tls, "tls"},
    {HttpErrorKind::TooLarge, "too_large"},
    {HttpErrorKind::Other, "other"},
});

inline std::string_view to_text(HttpErrorKind kind) {
  return core::text_of(kHttpErrorKindTexts, kind);
}

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string message;
  // The status of a final answer whose head arrived but whose body could
  // not be read whole (cut off, too large, timed out); 0 when no answer
  // came at all.
  int status = 0;

  // Connect or Timeout before any answer: the peer could not be reached in
  // time.
  bool is_unreachable() const {
    return status == 0 && (kind == HttpErrorKind::Connect || kind == HttpErrorKind::Timeout);
  }
  // The head of a final answer came; only its body failed.
  bool answered() const { return status != 0; }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_response_bytes = 16 * 1024 * 1024;
  // Certificates to trust instead of the system store (tests use it).
  std::optional<std::filesystem::path> ca_file;
};

// Options whose one limit bounds the whole call, connecting included: a
// peer slow to accept may use all of it, and the call never takes longer.
ClientOptions limited_to(std::chrono::milliseconds limit);

class HttpClient {
 public:
  // Fails (InvalidRequest) on time-outs that are not positive, a CA file
  // that cannot be read, or (Other) when curl cannot be initialised.
  static HttpResult<HttpClient> make(ClientOptions options = {});

  HttpResult<HttpResponse> send(const HttpRequest& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// The checks send() applies before anything goes out; empty text when the
// part is acceptable, else the reason.
std::string check_header(const Header& header);
std::string check_method(std::string_view method);

}  // namespace brevano::net
