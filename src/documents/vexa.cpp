/*
 * Gives callers one path to the engine: call_vexa_service builds the POST, sends it through
 * net::call_peer under the two timeouts below and hands back the body, and render_vexa_pdf only
 * shapes the request for it. The settings and template loaders prepare the arguments of that call
 * and turn a missing or unusable template asset into the built-in one. The paragraph splitter
 * needs neither network nor storage: its whole state lives in the NormalizedLines that the caller
 * passes, so the same object must be passed until the text is used up.
 */
#include "documents/vexa.hpp"

#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "documents/vexa_templates.hpp"
#include "net/http_client.hpp"
#include "net/peer_call.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

// A bound of our own on one exchange: the engine renders on the same
// machine, and a request waiting for it holds a thread of the peer lane.
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kTotalTimeout{60'000};

// The company's asset `key` when its data is JSON; nothing otherwise, also
// when it cannot be read.
std::optional<json::Value> template_asset(storage::Pool& pool, std::string_view company_id,
                                          std::string_view key) {
  // Two layers can be empty here: the read itself may have failed, or it worked and found no such
  // asset; both mean no template.
  auto asset = storage::get_company_asset(pool, company_id, key);
  if (!asset || !*asset) return std::nullopt;
  const auto& data = (*asset)->data;
  // The view borrows the asset's bytes, so the asset has to outlive the parse.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

core::Result<std::string> call_vexa_service(const json::Value& body, std::string_view base_url,
                                            std::string_view operation,
                                            std::string_view api_token) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = net::url_below(base_url, "/" + std::string(operation));
  request.headers.push_back({"Content-Type", "application/json"});
  // A token of white space only counts as none, and then no header is sent.
  if (const auto token = core::trim_ws(api_token); !token.empty()) {
    request.headers.push_back({"X-API-Token", std::string(token)});
  }
  request.body = json::to_text(body);

  net::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kTotalTimeout;
  auto answer = net::call_peer({.peer = "vexa-serve",
                                .operation = operation,
                                .error_area = "error.vexa",
                                .log_target = kVexaLogTarget,
                                .options = std::move(options)},
                               request);
  if (!answer) return core::fail(answer.error());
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
  settings.base_url = storage::get_setting(pool, company_id, "vexa_url");
  settings.api_token =
      auth::reveal_secret(storage::get_setting(pool, company_id, "vexa_api_token"), key);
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
  // Invoices leave the switch by its break, so this is also the answer for a value outside the
  // enum.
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

// Cuts one piece per round and loops until a piece has text left after trimming. With the
// separator "||", the text "a\nb|| ||c" gives "a b", passes over the blank piece and then gives
// "c".
std::optional<std::string> next_normalized_line(NormalizedLines& lines) {
  while (!lines.done) {
    // An empty separator would be found at the position itself and never move it on, so the whole
    // text is taken as one piece instead.
    const auto found = lines.separator.empty() ? std::string::npos
                                               : lines.text.find(lines.separator, lines.position);
    std::string piece;
    if (found == std::string::npos) {
      piece = lines.text.substr(lines.position);
      lines.position = lines.text.size();
      // The end needs its own flag: after a separator at the very end, the position equals the
      // size while one last, empty piece is still to be taken.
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
