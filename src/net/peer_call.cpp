/*
 * Makes one call to a peer and folds its outcomes into a response or a validation error with a
 * message key. call_peer() builds a client, sends, and sorts failures by whether the head of an
 * answer arrived. For a refusal it logs the body, which answer_text() decodes through ICU.
 */
#include "net/peer_call.hpp"

#include <unicode/ucnv.h>

#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "net/status_text.hpp"

namespace brevano::net {

namespace {

// The charset parameter of a Content-Type value, without quotes; empty when
// there is none.
std::string charset_of(std::string_view content_type) {
  // The lower-case copy serves only the search; its offset is used on the original, so the name
  // keeps its case. For text/plain; Charset="ISO-8859-1"; a=b the cut at ";" and the quote removal
  // leave ISO-8859-1.
  const auto lower = core::to_ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  auto value = content_type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = core::trim_ws(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string convert_to_utf8(std::string_view bytes, const char* charset, UErrorCode& status) {
  const auto source_length = static_cast<int32_t>(bytes.size());
  // With no room for output ICU only reports the length needed. The overflow status is therefore
  // the expected result; another failure, such as an unknown charset, ends the conversion.
  const int32_t needed =
      ucnv_convert("UTF-8", charset, nullptr, 0, bytes.data(), source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  // ICU functions do nothing when handed a failed status, so the overflow must be cleared before
  // the second call.
  status = U_ZERO_ERROR;
  // The extra byte leaves room for ICU's terminator; the resize below drops it.
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  const int32_t written =
      ucnv_convert("UTF-8", charset, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                   source_length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string key(std::string_view area, std::string_view reason) {
  std::string text(area);
  text += '.';
  text += reason;
  return text;
}

}  // namespace

std::string url_below(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

std::string answer_text(const HttpResponse& response) {
  if (response.body.empty()) return {};
  const auto charset = charset_of(response.header("Content-Type").value_or(""));
  if (!charset.empty()) {
    // A charset ICU does not know is no error for the caller: the body is then read as UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    auto text = convert_to_utf8(response.body, charset.c_str(), status);
    if (U_SUCCESS(status)) return text;
  }
  UErrorCode status = U_ZERO_ERROR;
  auto text = convert_to_utf8(response.body, "UTF-8", status);
  return U_SUCCESS(status) ? text : std::string();
}

core::Result<HttpResponse> call_peer(const PeerCall& call, const HttpRequest& request) {
  // Joins failures of make() and send() in one result, so bad options are reported like a peer
  // that gave no answer.
  auto answer = [&]() -> HttpResult<HttpResponse> {
    auto client = HttpClient::make(call.options);
    if (!client) return std::unexpected(client.error());
    return client->send(request);
  }();
  if (!answer) {
    const auto& failure = answer.error();
    if (!failure.answered()) {
      core::target_logger(call.log_target)
          ->warn("{} onbereikbaar ({}): {}", call.peer, request.url, failure.message);
      return core::fail(core::DomainError::validation(key(call.error_area, "unreachable")));
    }
    // An answer came but its body could not be read whole: no reachability
    // problem. A success names the reason; a refusal is told as one whose
    // text is empty.
    if (failure.status >= 200 && failure.status <= 299) {
      // With area error.ledger and a cap of 16777216 this gives "error.ledger.failed:answer body
      // is larger than 16777216 bytes".
      return core::fail(
          core::DomainError::validation(key(call.error_area, "failed:") + failure.message));
    }
    core::target_logger(call.log_target)
        ->warn("{} {} gaf {}: ", call.peer, call.operation, status_text(failure.status));
    return core::fail(core::DomainError::validation(key(call.error_area, "failed")));
  }
  if (!answer->is_success()) {
    core::target_logger(call.log_target)
        ->warn("{} {} gaf {}: {}", call.peer, call.operation, status_text(answer->status),
               answer_text(*answer));
    return core::fail(core::DomainError::validation(key(call.error_area, "failed")));
  }
  return std::move(*answer);
}

}  // namespace brevano::net
