// The rows of the report and dashboard answers: the sums that the figures
// gather, drained into JSON rows in their fixed orders, the period labels of
// the dashboard, and the relation indexes in which a customer's name,
// country and VAT number are found.
//
// Every row is a JSON object with its keys in ascending byte order; every
// amount is the exact decimal's own text (its decimals, "-" before a
// negative value, a zero without sign, "0" for a sum that nothing reached).
// Ordered sums keep their keys in ascending byte order, so draining them
// needs no sort. Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/writer.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

struct NetVat {
  core::Decimal net;
  core::Decimal vat;
};
// Per VAT treatment text, or per country code.
using NetVatSums = std::map<std::string, NetVat>;

struct RevenueSums {
  core::Decimal net;
  core::Decimal vat;
  core::Decimal gross;
};
// Per month label, or per customer name.
using RevenueRows = std::map<std::string, RevenueSums>;

// Gross per period label of the revenue chart.
using ChartSums = std::map<std::string, core::Decimal>;

// Arrays of rows, in the sums' key order:
// {"net","treatment","vat"}
void collect_vat_rows(json::Writer& out, const NetVatSums& sums);
// {"country","net","vat"}
void collect_oss_rows(json::Writer& out, const NetVatSums& sums);
// {"gross","key","net","vat"}
void collect_revenue_rows(json::Writer& out, const RevenueRows& sums);
// {"gross","key"}
void collect_revenue_chart_rows(json::Writer& out, const ChartSums& sums);

// The liquidity forecast's six weeks: {"amount","start"}, week i starting
// today + 7i days.
inline constexpr std::size_t kLiquidityWeeks = 6;
void collect_liquidity_rows(json::Writer& out, core::Date today,
                            const std::array<core::Decimal, kLiquidityWeeks>& amounts);

// "2024-03" for (2024, 3) and "0987-11" for (987, 11); one label per pair,
// in order.
std::vector<std::string> month_labels(const std::vector<std::pair<int, unsigned>>& months);
// "2024-Q1" for (2024, 1).
std::vector<std::string> quarter_labels(const std::vector<std::pair<int, unsigned>>& quarters);

// ICP: a relation's name, its country as stored and its VAT number (its
// tax_ident as stored, when that is not blank).
struct IcpCustomer {
  std::string name;
  std::string country;
  std::optional<std::string> vat_number;
};
using IcpRelations = std::unordered_map<std::string, IcpCustomer>;
IcpRelations index_icp_relations(std::vector<relations::Relation> relations);

// Per VAT number: the country code and customer of the first document
// counted for it, and the net sum.
struct IcpEntry {
  std::string country;
  std::string customer;
  core::Decimal net;
};
using IcpSums = std::map<std::string, IcpEntry>;
// {"country","customer","net","vat_number"}; entries whose net came to zero
// are left out.
void collect_icp_rows(json::Writer& out, const IcpSums& sums);

// Top customers: the (relation id, total) pairs above zero, largest total
// first; equal totals keep the order they came in.
using CustomerTotal = std::pair<std::string, core::Decimal>;
std::vector<CustomerTotal> collect_top_customers(
    std::unordered_map<std::string, core::Decimal> totals);
// {"name","total"} for the first `limit` pairs; the name is the relation
// id's name, or the id itself when no relation of that id is known.
void top_customer_rows(json::Writer& out, const std::vector<CustomerTotal>& ranked,
                       std::size_t limit,
                       const std::unordered_map<std::string, std::string>& names);

// Days past due, as the open-items report and the dashboard show them: none
// without a due date or before the day after it.
std::optional<std::int64_t> days_overdue(const std::optional<core::Date>& due, core::Date today);

// Rows keyed by days overdue (none counting as 0), sorted most days first;
// equal keys keep their order, which is the document list's (latest
// created first).
template <class Row>
void sort_by_days_overdue(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.days_overdue.value_or(0) > b.days_overdue.value_or(0);
  });
}

}  // namespace brevano::api
