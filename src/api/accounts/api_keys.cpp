/*
 * Answers the requests that create, list and revoke API keys. Each handler first requires an
 * administrator, then settles the company, calls the storage layer and turns a failure there into
 * the error it returns. Creation makes the id and the secret here and stores a hash, so the full
 * token exists only while that one request is answered. Listing is split into a query and a JSON
 * step that can be called apart from the endpoint.
 */
#include "api/accounts/api_keys.hpp"

#include <chrono>

#include "api/access.hpp"
#include "api/common.hpp"
#include "auth/password.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// The integration API reads a token by this prefix and splits the rest at
// its first "_": neither the key id nor the secret may contain one.
constexpr std::string_view kTokenPrefix = "qvd_";
// U+2026 HORIZONTAL ELLIPSIS after the first six digits of the key id.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The key is stored before the answer is written, so a failed hash or insert returns an error and
// no token is handed out for a key that was not saved.
core::Result<Response> create(const AppState& state, const Input<NoQuery, ApiKeyCreateBody>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  // A missing name and one of white space alone both end up empty here and get the same validation
  // error.
  const auto name = body.name ? core::trim_ws(*body.name) : std::string_view();
  if (name.empty()) return core::fail(DomainError::validation("error.apikey.name_required"));

  const auto key_id = core::new_uuid_hex();
  const auto secret = auth::random_token();
  auto hash = auth::hash_password(secret);
  if (!hash) return core::fail(hash.error());
  const auto token = std::string(kTokenPrefix) + key_id + "_" + secret;
  // For a key id starting 3f2b8c1e this gives "qvd_3f2b8c" and the ellipsis: enough to recognise a
  // key in the list, with nothing of the secret in it.
  const auto prefix = std::string(kTokenPrefix) + key_id.substr(0, 6) + std::string(kEllipsis);
  auto stored = storage::insert_api_key(*state.pool, key_id, company, name, *hash, prefix,
                                        std::chrono::system_clock::now());
  if (!stored) return core::fail(stored.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(key_id);
  w.key("name");
  w.string(name);
  w.key("prefix");
  w.string(prefix);
  w.key("token");
  w.string(token);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> list(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto company = company_of(in);
  auto keys = collect_api_keys(*state.pool, company);
  if (!keys) return core::fail(keys.error());
  // The rows are already a complete JSON array, so they are joined in as they are and must not be
  // escaped again. A company without keys gets {"items":[]}.
  return Response::json("{\"items\":" + api_key_rows_json(*keys) + "}");
}

core::Result<Response> revoke(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto company = company_of(in);
  const auto key_id = path_id(in);
  auto revoked = storage::revoke_api_key(*state.pool, company, key_id);
  if (!revoked) return core::fail(revoked.error());
  // The storage call succeeds even when it revokes nothing; a count of zero is what becomes the
  // not-found error.
  if (*revoked == 0) return core::fail(DomainError::not_found("ApiKey", key_id));
  return status_answer("revoked");
}

}  // namespace

core::Result<std::vector<storage::ApiKeyInfo>> collect_api_keys(storage::Pool& pool,
                                                                std::string_view company_id) {
  return storage::list_api_keys(pool, company_id);
}

std::string api_key_rows_json(const std::vector<storage::ApiKeyInfo>& keys) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& key : keys) {
    w.begin_object();
    w.key("created_at");
    w.string(key.created_at);
    w.key("id");
    w.string(key.id);
    w.key("last_used_at");
    // A key without a last use still gets the field, as null, so every object in the array has the
    // same six fields.
    if (key.last_used_at) {
      w.string(*key.last_used_at);
    } else {
      w.null();
    }
    w.key("name");
    w.string(key.name);
    w.key("prefix");
    w.string(key.prefix);
    w.key("revoked");
    w.boolean(key.revoked);
    w.end_object();
  }
  w.end_array();
  return out;
}

// Creating and listing share one path and differ by method; the ":id" segment of the third route
// is the key id that revoke works on.
http::Router api_keys_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/api-keys", endpoint(state, list));
  router.post("/api/v1/api-keys", endpoint(state, create));
  router.del("/api/v1/api-keys/:id", endpoint(state, revoke));
  return router;
}

}  // namespace brevano::api
