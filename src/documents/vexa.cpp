#include "documents/vexa.hpp"

#include <spdlog/spdlog.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "documents/vexa_templates.hpp"
#include "net/http_client.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

// A bound of our own on one exchange: the engine renders on the same
// machine, and a request waiting for it holds a thread of the blocking pool.
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kTotalTimeout{60'000};

std::shared_ptr<spdlog::logger> vexa_logger() {
  const std::string target(kVexaLogTarget);
  if (auto logger = spdlog::get(target)) return logger;
  return spdlog::default_logger()->clone(target);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return {};
  }
}

std::string status_text(int status) {
  std::string text = std::to_string(status);
  if (const auto phrase = reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

// The charset parameter of a Content-Type value, without quotes; empty when
// there is none.
std::string charset_of(std::string_view content_type) {
  const auto lower = core::to_ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  auto value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = core::trim_ws(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string convert_to_utf8(std::string_view bytes, const char* charset, UErrorCode& status) {
  const auto source_length = static_cast<int32_t>(bytes.size());
  const int32_t needed =
      ucnv_convert("UTF-8", charset, nullptr, 0, bytes.data(), source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  const int32_t written =
      ucnv_convert("UTF-8", charset, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                   source_length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The answer body as text: decoded by the charset its content type names,
// UTF-8 when it names none or one we do not know; malformed sequences become
// U+FFFD.
std::string answer_text(const net::HttpResponse& response) {
  if (response.body.empty()) return {};
  const auto charset = charset_of(response.header("Content-Type").value_or(""));
  if (!charset.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    auto text = convert_to_utf8(response.body, charset.c_str(), status);
    if (U_SUCCESS(status)) return text;
  }
  UErrorCode status = U_ZERO_ERROR;
  auto text = convert_to_utf8(response.body, "UTF-8", status);
  return U_SUCCESS(status) ? text : std::string();
}

std::string trim_trailing_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

// The company's asset `key` when its data is JSON; nothing otherwise, also
// when it cannot be read.
std::optional<json::Value> template_asset(storage::Pool& pool, std::string_view company_id,
                                          std::string_view key) {
  auto asset = storage::get_company_asset(pool, company_id, key);
  if (!asset || !*asset) return std::nullopt;
  const auto& data = (*asset)->data;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

core::Result<std::string> call_vexa_service(const json::Value& body, std::string_view base_url,
                                            std::string_view operation,
                                            std::string_view api_token) {
  std::string url = trim_trailing_slashes(base_url);
  url += '/';
  url += operation;

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", "application/json"});
  if (const auto token = core::trim_ws(api_token); !token.empty()) {
    request.headers.push_back({"X-API-Token", std::string(token)});
  }
  request.body = json::to_text(body);

  auto answer = [&]() -> net::HttpResult<net::HttpResponse> {
    net::ClientOptions options;
    options.connect_timeout = kConnectTimeout;
    options.total_timeout = kTotalTimeout;
    auto client = net::HttpClient::make(std::move(options));
    if (!client) return std::unexpected(client.error());
    return client->send(request);
  }();
  if (!answer) {
    // An answer that came but could not be read whole is no reachability
    // problem; the client tells it apart only for a body over its cap.
    if (answer.error().kind == net::HttpErrorKind::TooLarge) {
      return core::fail(
          core::DomainError::validation("error.vexa.failed:" + answer.error().message));
    }
    // The client's texts name at most host and port, never the token.
    vexa_logger()->warn("vexa-serve onbereikbaar ({}): {}", url, answer.error().message);
    return core::fail(core::DomainError::validation("error.vexa.unreachable"));
  }
  if (!answer->is_success()) {
    vexa_logger()->warn("vexa-serve {} gaf {}: {}", operation, status_text(answer->status),
                        answer_text(*answer));
    return core::fail(core::DomainError::validation("error.vexa.failed"));
  }
  return std::move(answer->body);
}

core::Result<std::string> render_vexa_pdf(std::string_view base_url, std::string_view api_token,
                                          const json::Value& template_value,
                                          const json::Value& data) {
  json::Value body(json::Value::Object{});
  body.set("template", template_value);
  body.set("data", data);
  body.set("to", "pdf-ua");
  return call_vexa_service(body, base_url, "render", api_token);
}

VexaEngineSettings vexa_engine_settings(storage::Pool& pool, const auth::SecretKey& key,
                                        std::string_view company_id) {
  VexaEngineSettings settings;
  settings.base_url = storage::get_setting(pool, company_id, "vexa_url", "http://127.0.0.1:8787");
  settings.api_token =
      auth::reveal_secret(storage::get_setting(pool, company_id, "vexa_api_token", ""), key);
  return settings;
}

std::string_view vexa_template_key(invoicing::DocKind kind) {
  switch (kind) {
    case invoicing::DocKind::Quote:
      return "quote_template";
    case invoicing::DocKind::Order:
      return "order_template";
    case invoicing::DocKind::CreditNote:
      return "credit_note_template";
    case invoicing::DocKind::Invoice:
      break;
  }
  return "invoice_template";
}

json::Value load_vexa_template(storage::Pool& pool, std::string_view company_id,
                               invoicing::DocKind kind) {
  if (auto own = template_asset(pool, company_id, vexa_template_key(kind))) return std::move(*own);
  return builtin_vexa_template(kind);
}

json::Value load_dunning_vexa_template(storage::Pool& pool, std::string_view company_id) {
  if (auto own = template_asset(pool, company_id, "dunning_template")) return std::move(*own);
  return builtin_dunning_template();
}

std::optional<std::string> next_normalized_line(NormalizedLines& lines) {
  while (!lines.done) {
    const auto found = lines.separator.empty() ? std::string::npos
                                               : lines.text.find(lines.separator, lines.position);
    std::string piece;
    if (found == std::string::npos) {
      piece = lines.text.substr(lines.position);
      lines.position = lines.text.size();
      lines.done = true;
    } else {
      piece = lines.text.substr(lines.position, found - lines.position);
      lines.position = found + lines.separator.size();
    }
    for (auto& c : piece) {
      if (c == '\n') c = ' ';
    }
    const auto trimmed = core::trim_ws(piece);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace brevano::documents
