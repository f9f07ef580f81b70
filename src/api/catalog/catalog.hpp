// The endpoint group /api/v1/catalog: a company's products and services
// with their price tiers, bundle components and charge links, kept through
// the catalogue rules (catalog/catalog_service.hpp), and the catalogue as a
// CSV file in and out (catalog/catalog_csv.hpp). Any signed-in user may use
// them; none writes an audit row.
//
// The CSV import and export handle a whole catalogue at once, so they run on
// the worker pool. The export's path ends in ".csv" and so counts against
// the heavy-request limit, as does an item whose id ends so; the import does
// not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"

namespace brevano::api {

// The body of POST /api/v1/catalog/import (named ImportBody in messages).
// `company_id`, when given, names the company instead of the query's.
struct CatalogImportBody {
  std::optional<std::string> company_id;
  std::string content;
};

// GET, POST /api/v1/catalog; POST /api/v1/catalog/import;
// GET /api/v1/catalog/export.csv; GET, PUT, DELETE /api/v1/catalog/:id.
http::Router catalog_router(StateHandle state);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::CatalogImportBody> {
  static constexpr std::string_view name = "ImportBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &api::CatalogImportBody::company_id),
      required("content", &api::CatalogImportBody::content),
  };
};

}  // namespace brevano::json
