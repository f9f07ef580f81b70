// Share links and the public document pages. A signed-in user makes or
// withdraws the one link of a numbered document:
//   POST, DELETE /api/v1/invoices/:id/share
// and whoever holds its token, without signing in:
//   GET  /api/v1/public/doc/:token          the document as the customer sees it
//   GET  /api/v1/public/doc/:token/pdf      its PDF (heavy, counted per token)
//   POST /api/v1/public/doc/:token/accept   accepts a quote that is still "sent"
//   POST /api/v1/public/doc/:token/pay      a payment link at the company's provider
//                                           (heavy, counted per token with the PDF)
//
// The token (64 hex digits from the CSPRNG) is the only key of the public
// routes: compared exactly, and the company of every further look-up is the
// link's. A token that never was, was withdrawn or has expired, and the link
// of a deleted document, all answer 404 "error.not_found" alike. A token
// that names no live link is counted against no budget and waits for no
// outside service (api/access.hpp, api/peers.hpp).
//
// Link times are written in the one UTC text form (core/clock.hpp), in which
// the store compares them. A link whose expiry would lie past the year 9999
// never expires: that text would no longer sort.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// All six routes.
http::Router public_doc_router(StateHandle state);
// The two share routes alone.
http::Router share_link_router(StateHandle state);

// The days a new link lives by the text of `share_link_days`: a signed
// 64-bit integer, trimmed, with an optional sign; anything else is 90.
std::int64_t share_link_days(std::string_view setting);

// The company and the document of a live token; NotFound otherwise.
core::Result<std::pair<std::string, invoicing::Invoice>> resolve_share_token(
    const AppState& state, std::string_view token);

// The customer's view of a document of `company_id`: keys sorted, amounts
// with the decimals they carry.
core::Result<std::string> public_document_json(const AppState& state, std::string_view company_id,
                                               const invoicing::Invoice& document);

}  // namespace brevano::api
