/*
 * Carries out one HTTP exchange on a curl easy handle. prepare() checks the request and configures
 * the handle, the caller performs it, and finish() builds the result. In between curl calls
 * on_header() and on_body(), which collect the answer in the Transfer and stop it early by
 * returning 0. The flags they set tell finish() whether such a stop was wanted or a failure, since
 * curl reports an error for both.
 */
#include "net/transfer.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"

namespace brevano::net {
namespace {

HttpError error(HttpErrorKind kind, std::string message) {
  return {kind, std::move(message)};
}

// The back also loses CR and LF, because curl passes header lines with their line ending.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Parses and checks the URL without any network traffic: a scheme of http
// or https and a host. Control characters and spaces are refused outright so
// that nothing unexpected reaches the request line.
HttpResult<UrlHandle> parse_url(const std::string& text) {
  // NUL is refused here as well, so c_str() below hands curl the whole text.
  for (const unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) {
      return std::unexpected(
          error(HttpErrorKind::InvalidRequest, "URL contains spaces or control characters"));
    }
  }
  UrlHandle url(curl_url());
  if (!url) return std::unexpected(error(HttpErrorKind::Other, "out of memory"));
  // The flag lets schemes curl does not support through the parser, so they reach the scheme check
  // below and get its clearer message.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(error(HttpErrorKind::InvalidRequest, "URL cannot be parsed"));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return std::unexpected(error(HttpErrorKind::InvalidRequest, "URL has no scheme"));
  }
  const std::string scheme_text(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return std::unexpected(error(HttpErrorKind::InvalidRequest,
                                 "URL scheme \"" + scheme_text + "\" is not http or https"));
  }
  char* host = nullptr;
  const auto host_rc = curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  const bool has_host = host_rc == CURLUE_OK && host != nullptr && host[0] != '\0';
  // Freed only after has_host has looked at the text; curl_free accepts null.
  curl_free(host);
  if (!has_host) return std::unexpected(error(HttpErrorKind::InvalidRequest, "URL has no host"));
  return url;
}

// A stop by on_header() or on_body() arrives as a write error, which would become Other here.
// finish() therefore looks at its flags before it asks for a kind.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpErrorKind::Tls;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::TooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::InvalidRequest;
    default:
      return HttpErrorKind::Other;
  }
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return core::ascii_iequals(h.name, name); });
}

// The request's header lines, plus empty entries that switch curl's own
// defaults off where the caller gave none.
HttpResult<SlistHandle> header_list(const HttpRequest& request) {
  SlistHandle list;
  // curl_slist_append returns the head of the list, which is the same pointer once the list has an
  // entry. Without the release, reset() would free the list it has just stored. When appending
  // fails, the old list stays owned and is freed as usual.
  auto append = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const auto& header : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value
    // ("Name:" would remove it).
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return std::unexpected(error(HttpErrorKind::Other, "out of memory"));
  }
  // A line "Name:" without a value makes curl leave that header out. Content-Type is listed
  // because curl would otherwise label a posted body as form data.
  for (const std::string_view name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request.headers, name) && !append(std::string(name) + ":")) {
      return std::unexpected(error(HttpErrorKind::Other, "out of memory"));
    }
  }
  return list;
}

}  // namespace

// curl calls this once for each complete header line. Any return value other than length makes
// curl abort the transfer.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx): only the last one's fields count.
    transfer.received_headers_.clear();
    // Cleared so that an unreadable status line cannot keep the code of an earlier 1xx. In
    // "HTTP/1.1 404 Not Found" the first space is at 8, and the three characters from 9 give 404.
    transfer.status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), transfer.status_);
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line closes a head. After a 1xx the final answer is still to come, so neither flag
    // is set and the transfer goes on, even under Skip.
    if (transfer.status_ >= 200) transfer.head_received_ = true;
    const auto mode = transfer.request_.body_mode;
    const bool wanted =
        mode == BodyMode::Read || (mode == BodyMode::ReadOnSuccess && transfer.status_ <= 299);
    if (!wanted && transfer.status_ >= 200) {
      transfer.head_done_ = true;
      return 0;  // ends the transfer: the body is not wanted
    }
    return length;
  }
  // Split at the first colon only, so "Note: a:b" gives the value "a:b". Lines without a colon are
  // passed over.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.received_headers_.push_back({std::string(trim_ows(line.substr(0, colon))),
                                          std::string(trim_ows(line.substr(colon + 1)))});
  }
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Covers body data that still arrives when none is wanted; setting head_done_ lets finish()
  // return the answer instead of an error.
  if (transfer.head_done_ || transfer.request_.body_mode == BodyMode::Skip) {
    transfer.head_done_ = true;
    return 0;
  }
  // Catches bodies whose length was not announced. With a cap of 10 and 8 bytes held, a chunk of 2
  // is kept and a chunk of 3 ends the transfer.
  if (transfer.body_.size() + length > transfer.options_.max_response_bytes) {
    transfer.too_large_ = true;
    return 0;
  }
  transfer.body_.append(data, length);
  return length;
}

std::expected<void, HttpError> Transfer::prepare() {
  if (auto reason = check_method(request_.method); !reason.empty()) {
    return std::unexpected(error(HttpErrorKind::InvalidRequest, std::move(reason)));
  }
  for (const auto& header : request_.headers) {
    if (auto reason = check_header(header); !reason.empty()) {
      return std::unexpected(error(HttpErrorKind::InvalidRequest, std::move(reason)));
    }
  }
  // The URL and header list are stored as members because curl keeps pointers to them, not copies;
  // they must live until the transfer is done.
  auto url = parse_url(request_.url);
  if (!url) return std::unexpected(url.error());
  url_ = std::move(*url);
  auto headers = header_list(request_);
  if (!headers) return std::unexpected(headers.error());
  headers_ = std::move(*headers);

  handle_.reset(curl_easy_init());
  if (!handle_) return std::unexpected(error(HttpErrorKind::Other, "curl handle cannot be made"));
  CURL* curl = handle_.get();

  curl_easy_setopt(curl, CURLOPT_CURLU, url_.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
  // Keeps curl from using signals for time-outs, which would not suit calls made from several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // With 2 the certificate must also be issued for the host of the URL; the peer check alone
  // covers only its chain.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (request_.body_mode != BodyMode::Skip) {
    // Refuses an announced oversized body before any of it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_response_bytes));
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  // curl holds this address for both callbacks, so the Transfer must stay in place from here until
  // the transfer has ended.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

  const std::string& method = request_.method;
  const bool sends_body =
      !request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    // A HEAD answer may announce a length but carries no body; without NOBODY curl would wait for
    // those bytes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    // The explicit size lets a body contain NUL bytes and sends an empty POST as length 0. curl
    // does not copy the data, so the request's body must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body.data());
    // POSTFIELDS turns the request into a POST, so other methods, including a GET with a body,
    // need their name put back.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return {};
}

HttpResult<HttpResponse> Transfer::finish(CURLcode code) {
  // With head_done_ set, curl's error is only the echo of our own early stop, and the answer
  // counts as a success.
  if (code != CURLE_OK && !head_done_) {
    HttpError failed;
    // Two routes lead here: on_body() counted past the cap, or curl refused the announced length.
    if (too_large_ || code == CURLE_FILESIZE_EXCEEDED) {
      failed = error(
          HttpErrorKind::TooLarge,
          "answer body is larger than " + std::to_string(options_.max_response_bytes) + " bytes");
    } else {
      // The error buffer holds the more specific text; when curl left it empty, the general text
      // of the code is used.
      failed =
          error(kind_of(code), error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code));
    }
    // A body announced too large is refused when its head is read.
    if (head_received_ || (failed.kind == HttpErrorKind::TooLarge && status_ >= 200)) {
      failed.status = status_;
    }
    return std::unexpected(std::move(failed));
  }

  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  // The moves below empty the Transfer, so finish() can give its answer only once.
  response.status = status != 0 ? static_cast<int>(status) : status_;
  response.headers = std::move(received_headers_);
  response.body = std::move(body_);
  return response;
}

}  // namespace brevano::net
