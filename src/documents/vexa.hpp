// The client of the vexa document engine (vexa-serve), an HTTP service that
// renders a template and a data object into a PDF ("render") or returns the
// filled vexa document ("fill"); the reading of its address and token from
// a company's settings; the choice of template per document kind (the
// company's own template asset, else the built-in one); and the paragraph
// splitter of reminder-letter bodies.
//
// Nothing is kept between calls: every call reads its settings and asset
// afresh and makes its own HTTP client. Safe on any thread. The calls wait
// for the engine, so callers on the server run them on the peer lane.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "json/value.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

// The log target of the engine client's WARN lines.
inline constexpr std::string_view kVexaLogTarget = "brevano_api::vexa";

// POSTs `body` as compact JSON to the base URL (every trailing "/" removed),
// "/" and `operation`, with the header X-API-Token when the trimmed token is
// not empty. The answer's bytes, unchanged, for a 2xx status. Otherwise
// Validation: "error.vexa.unreachable" when no answer came (also for an
// unusable URL or token), "error.vexa.failed" for any other status, and
// "error.vexa.failed:" with the transport's text when a 2xx body could not
// be read. The token is never logged.
core::Result<std::string> call_vexa_service(const json::Value& body, std::string_view base_url,
                                            std::string_view operation, std::string_view api_token);

// The "render" operation with the body {"data", "template", "to":"pdf-ua"}.
core::Result<std::string> render_vexa_pdf(std::string_view base_url, std::string_view api_token,
                                          const json::Value& template_value,
                                          const json::Value& data);

struct VexaEngineSettings {
  std::string base_url;
  // In clear; the empty text when none is set.
  std::string api_token;
};

// The settings `vexa_url` and `vexa_api_token` (revealed with the secret key
// when stored encrypted). Never fails.
VexaEngineSettings vexa_engine_settings(storage::Pool& pool, const auth::SecretKey& key,
                                        std::string_view company_id);

// The asset name of a company's own template for a document of `kind`:
// "invoice_template", "quote_template", "order_template" or
// "credit_note_template".
std::string_view vexa_template_key(invoicing::DocKind kind);

// The company's template asset of the kind when it holds JSON (no fallback
// to the company `default`), else the built-in template of the kind. Never
// fails.
json::Value load_vexa_template(storage::Pool& pool, std::string_view company_id,
                               invoicing::DocKind kind);
// The same for reminder letters, with the asset "dunning_template".
json::Value load_dunning_vexa_template(storage::Pool& pool, std::string_view company_id);

// An iterator over the paragraphs of a text: the pieces between the
// occurrences of `separator`, each with its line feeds turned into single
// spaces and trimmed of white space at both ends; empty pieces are skipped.
struct NormalizedLines {
  std::string text;
  std::string separator;
  std::size_t position = 0;
  bool done = false;
};

// The next paragraph, or nothing once the text is used up (and every call
// after that).
std::optional<std::string> next_normalized_line(NormalizedLines& lines);

}  // namespace brevano::documents
