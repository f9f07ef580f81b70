// The endpoint group /api/v1/api-keys: administrators create, list and
// revoke the keys with which external systems call the integration API for
// one company. The token "qvd_<key id>_<secret>" is answered once at
// creation; the database keeps only an Argon2 hash of the secret and a
// display prefix. Keys are never deleted, only revoked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"
#include "storage/api_keys.hpp"

namespace brevano::api {

// The body of POST /api/v1/api-keys (named CreateBody in messages).
struct ApiKeyCreateBody {
  std::optional<std::string> company_id;
  std::optional<std::string> name;
};

// GET, POST /api/v1/api-keys; DELETE /api/v1/api-keys/:id.
http::Router api_keys_router(StateHandle state);

// The company's keys as listed, newest first.
core::Result<std::vector<storage::ApiKeyInfo>> collect_api_keys(storage::Pool& pool,
                                                                std::string_view company_id);

// The JSON array of a key list: objects with "created_at", "id",
// "last_used_at" (text or null), "name", "prefix" and "revoked".
std::string api_key_rows_json(const std::vector<storage::ApiKeyInfo>& keys);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::ApiKeyCreateBody> {
  static constexpr std::string_view name = "CreateBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &api::ApiKeyCreateBody::company_id),
      nullable("name", &api::ApiKeyCreateBody::name),
  };
};

}  // namespace brevano::json
