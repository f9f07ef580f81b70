// The dashboard's three charts beside the summary: the revenue series, the
// top customers and the liquidity forecast, with their queries. The router
// is dashboard.hpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/common.hpp"
#include "core/date.hpp"

namespace brevano::api {

struct RevenueQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> period;
};

struct TopCustomersQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> period;
  std::optional<std::uint64_t> limit;
};

// The revenue series: exactly "week", "quarter" or "year", else "month".
std::string_view revenue_period(const std::optional<std::string>& period);
// The label of the period holding `date`: "2025-W01", "2025-01", "2025-Q1",
// "2025".
std::string period_key(core::Date date, std::string_view period);
// The series ending with today's period, oldest first: 12 weeks, 12 months,
// 8 quarters or 5 years.
std::vector<std::string> period_keys(core::Date today, std::string_view period);

core::Result<http::Response> dashboard_revenue(const AppState& state,
                                               const Input<RevenueQuery>& in);
core::Result<http::Response> top_customers(const AppState& state,
                                           const Input<TopCustomersQuery>& in);
core::Result<http::Response> dashboard_liquidity(const AppState& state,
                                                 const Input<CompanyQuery>& in);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct QueryRecord<api::RevenueQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::RevenueQuery::company_id),
      query_field("period", &api::RevenueQuery::period),
  };
};

template <>
struct QueryRecord<api::TopCustomersQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::TopCustomersQuery::company_id),
      query_field("period", &api::TopCustomersQuery::period),
      query_field("limit", &api::TopCustomersQuery::limit),
  };
};

}  // namespace brevano::json
