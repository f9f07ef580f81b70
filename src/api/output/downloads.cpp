/*
 * Both handlers load the stored document, build its bytes and wrap them with file_answer, passing
 * on the first error met on the way. download_disposition builds the header value without checking
 * it, and file_answer does the checking, so a download needs the two together. The vexa source
 * download uses the same pair.
 */
#include "api/output/downloads.hpp"

#include <utility>

#include "api/common.hpp"
#include "api/peers.hpp"
#include "core/text.hpp"
#include "documents/render.hpp"
#include "documents/ubl.hpp"
#include "invoicing/invoicing_service.hpp"

namespace brevano::api {

namespace {

using http::Response;

core::Result<Response> pdf(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = in.param("id");
  auto document = invoicing::require_document(state.store->invoices(), company, id);
  if (!document) return core::fail(document.error());
  auto bytes = documents::render_invoice_document(*state.pool, *state.secret_key, *state.logos,
                                                  company, *document);
  if (!bytes) return core::fail(bytes.error());
  return file_answer(std::move(*bytes), "application/pdf",
                     download_disposition("inline", document->number, "pdf"));
}

core::Result<Response> ubl(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = in.param("id");
  auto document = invoicing::require_document(state.store->invoices(), company, id);
  if (!document) return core::fail(document.error());
  auto xml = documents::build_ubl(*state.pool, company, *document);
  if (!xml) return core::fail(xml.error());
  return file_answer(std::move(*xml), "application/xml",
                     download_disposition("attachment", document->number, "xml"));
}

}  // namespace

std::string download_disposition(std::string_view disposition,
                                 const std::optional<std::string>& number,
                                 std::string_view extension) {
  std::string value(disposition);
  value += "; filename=\"factuur-";
  // Both branches are string_view so that the conditional has one type and the number is not
  // copied first. With "inline", number 2024-001 and "pdf" the value ends in factuur-2024-001.pdf.
  value += number ? std::string_view(*number) : std::string_view("concept");
  value += '.';
  value += extension;
  value += '"';
  return value;
}

http::Response file_answer(std::string bytes, std::string content_type, std::string disposition) {
  // Tested before the file response is built, so a number with a line break never reaches the
  // headers; the client then gets this plain text and not the file.
  if (!core::is_header_value(disposition)) {
    return http::Response::text("failed to parse header value", 500);
  }
  auto response = http::Response::file(std::move(bytes), std::move(content_type));
  response.headers.add("Content-Disposition", std::move(disposition));
  return response;
}

http::Router downloads_router(StateHandle state) {
  http::Router router;
  // Built in, a PDF is CPU work of a few milliseconds; through vexa it waits
  // on the engine.
  router.get("/api/v1/invoices/:id/pdf",
             endpoint(state, pdf,
                      {.worker_pool = true,
                       .peer = peers::kVexa,
                       .peer_when = peers::company_renders_with_vexa(state)}));
  // The last use of state, so the handle can be moved here. The PDF route above has to copy it,
  // since it uses the handle twice and this route still follows.
  router.get("/api/v1/invoices/:id/ubl", endpoint(std::move(state), ubl));
  return router;
}

}  // namespace brevano::api
