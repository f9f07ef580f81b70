// Companies (administrations): the list that every signed-in user may read,
// and their creation by an administrator. A new company gets an id
// "adm-<8 hex digits>" and at once the default reminder levels.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"
#include "storage/companies.hpp"

namespace brevano::api {

// The body of POST /api/v1/companies (named CreateBody in messages).
struct CompanyCreateBody {
  std::string name;
};

// GET /api/v1/companies: every company but `system`, by name.
http::Endpoint list_companies_endpoint(StateHandle state);

// The single route POST /api/v1/companies.
http::Router company_creation_router(StateHandle state);

// The JSON array of a company list: objects with "id" and "name".
std::string company_rows_json(const std::vector<storage::Company>& companies);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::CompanyCreateBody> {
  static constexpr std::string_view name = "CreateBody";
  static inline const auto fields = std::tuple{required("name", &api::CompanyCreateBody::name)};
};

}  // namespace brevano::json
