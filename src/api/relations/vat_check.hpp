// POST /api/v1/relations/:id/check-vat: looks the relation's VAT number up
// in the EU VIES service (relations/vat_check.hpp) and answers the verdict
// with the name and address the service gives. Nothing is stored or logged.
// The route waits on VIES, so it runs on VIES's part of the peer lane, and it
// counts against the heavy-request limit.
#pragma once

#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "net/http_client.hpp"
#include "relations/vat_check.hpp"

namespace brevano::api {

http::Router vat_check_router(StateHandle state);

// The look-up's address below the setting `vies_api_base` (the public
// service when blank), trailing "/" of the base dropped.
std::string vies_url(std::string_view base, const relations::VatNumber& vat);

// One GET of `url` through `client`. Validation "error.vat_check.failed"
// when no answer comes (in time), its status is outside 200-299, or its body
// is not JSON.
core::Result<relations::VatCheck> ask_vies(const net::HttpClient& client, const std::string& url,
                                           const relations::VatNumber& vat);

}  // namespace brevano::api
