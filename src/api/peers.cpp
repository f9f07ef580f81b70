/*
 * Decides from the bare request whether a route will wait on an outside service. The factories
 * return closures that own a state handle, so they can outlive the call that made them. A read
 * that fails counts as "no", except in share_is_live, where it counts as "yes".
 */
#include "api/peers.hpp"

#include <string>

#include "api/access.hpp"
#include "api/common.hpp"
#include "documents/render.hpp"
#include "json/decode.hpp"

namespace brevano::api::peers {

namespace {

// Only the field that matters; every other key of the body is skipped.
struct EmailFlag {
  bool email = false;
};

}  // namespace

}  // namespace brevano::api::peers

namespace brevano::json {

// A specialisation has to stand in its template's namespace and before its first use, which is in
// body_asks_for_email; hence peers is closed here and opened again below.
template <>
struct Record<api::peers::EmailFlag> {
  static constexpr std::string_view name = "EmailFlag";
  static inline const auto fields = std::tuple{
      defaulted("email", &api::peers::EmailFlag::email, false),
  };
};

}  // namespace brevano::json

namespace brevano::api::peers {

http::PeerWhen company_renders_with_vexa(StateHandle state) {
  return [state = std::move(state)](const http::Request& request) {
    // A query that does not decode gives false; one without a company is judged by the default
    // company.
    const auto query = json::decode_query<CompanyQuery>(request.query);
    return query &&
           documents::renders_with_vexa(*state->pool, company_or_default(query->company_id));
  };
}

http::PeerWhen share_renders_with_vexa(StateHandle state) {
  return [state = std::move(state)](const http::Request& request) {
    const auto token = request.param("token");
    if (!token) return false;
    const auto share = live_share_link(*state, *token);
    // A result around an optional: the first test drops a failed look-up, the second a token
    // without a live link.
    return share && *share && documents::renders_with_vexa(*state->pool, (*share)->company_id);
  };
}

http::PeerWhen share_is_live(StateHandle state) {
  return [state = std::move(state)](const http::Request& request) {
    const auto token = request.param("token");
    if (!token) return false;
    const auto share = live_share_link(*state, *token);
    return !share || share->has_value();
  };
}

bool body_asks_for_email(const http::Request& request) {
  const auto flag = json::decode<EmailFlag>(request.body);
  return flag && flag->email;
}

}  // namespace brevano::api::peers
