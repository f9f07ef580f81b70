// The privacy endpoint group, for administrators only: erasing the personal
// data of one relation (anonymisation), handing out one relation with all
// its documents and their payments (data export), and the newest rows of a
// company's audit log. The first two leave an audit row each, without a
// user; the list only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/query.hpp"

namespace brevano::api {

struct AuditQuery {
  std::optional<std::string> company_id;
  // Absent: 200; otherwise held between 1 and 1000.
  std::optional<std::int64_t> limit;
};

// GET /api/v1/relations/:id/gdpr-export; POST /api/v1/relations/:id/anonymize;
// GET /api/v1/audit.
http::Router privacy_router(StateHandle state);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct QueryRecord<api::AuditQuery> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &api::AuditQuery::company_id),
                 query_field("limit", &api::AuditQuery::limit)};
};

}  // namespace brevano::json
