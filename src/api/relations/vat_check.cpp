/*
 * Checks a relation's VAT number with the VIES service and answers the verdict as JSON. check_vat
 * loads the relation, splits its number, builds the address with vies_url and sends the request
 * through ask_vies. The steps that can refuse without the network come first, so a relation with
 * no usable number costs no outside call.
 */
#include "api/relations/vat_check.hpp"

#include <chrono>
#include <utility>

#include "api/common.hpp"
#include "api/peers.hpp"
#include "api/relations/relations.hpp"
#include "core/text.hpp"
#include "net/peer_call.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// From connecting until the answer's body has been read.
constexpr std::chrono::milliseconds kViesTimeout{20'000};

// One error stands for a client that could not be made, a missing answer, a bad status and an
// unreadable body, so the user sees the same message for each.
DomainError check_failed() {
  return DomainError::validation("error.vat_check.failed");
}

core::Result<Response> check_vat(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  auto relation = find_relation(state, company, path_id(in));
  if (!relation) return core::fail(relation.error());
  // A relation without a tax number is passed on as empty text, so split_vat_number alone decides
  // what counts as a VAT number.
  const auto vat = relations::split_vat_number(relation->tax_ident.value_or(""));
  if (!vat) return core::fail(DomainError::validation("error.vat_check.no_number"));

  const auto base = storage::get_setting(*state.pool, company, "vies_api_base");
  auto client = net::HttpClient::make(net::limited_to(kViesTimeout));
  if (!client) return core::fail(check_failed());
  auto check = ask_vies(*client, vies_url(base, *vat), *vat);
  if (!check) return core::fail(check.error());
  return Response::json(relations::vat_check_json(*check));
}

}  // namespace

std::string vies_url(std::string_view base, const relations::VatNumber& vat) {
  constexpr storage::SettingKey kBase = "vies_api_base";
  // A setting of nothing but blanks counts as unset, and the default is taken from the setting's
  // own key, so it is not repeated here.
  return net::url_below(core::is_blank(base) ? kBase.fallback() : base,
                        relations::vies_check_path(vat));
}

core::Result<relations::VatCheck> ask_vies(const net::HttpClient& client, const std::string& url,
                                           const relations::VatNumber& vat) {
  net::HttpRequest request;
  request.url = url;
  auto answer = client.send(request);
  // The missing answer is tested first, because there is no status to ask for without one.
  if (!answer || !answer->is_success()) return core::fail(check_failed());
  auto check = relations::read_vies_answer(vat, answer->body);
  if (!check) return core::fail(check_failed());
  return std::move(*check);
}

http::Router vat_check_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/relations/:id/check-vat",
              endpoint(std::move(state), check_vat, {.peer = peers::kVies}));
  return router;
}

}  // namespace brevano::api
