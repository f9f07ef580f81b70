/*
 * Turns the sums gathered by the reports and the dashboard into JSON arrays, and prepares the
 * lists and indexes those figures need. The writers append one complete array to a writer owned by
 * the caller, who must already have written the key it belongs to. They walk ordered maps or
 * ranked lists as they stand, so the order of the rows is settled before they run. Nothing here
 * reads storage or the clock; the current date comes in as an argument.
 */
#include "api/reports/rows.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace brevano::api {

namespace {

// Amounts go out as JSON strings, not numbers, so a client's floating-point parsing cannot alter
// them and 100.00 keeps its two decimals.
void amount(json::Writer& out, std::string_view key, const core::Decimal& value) {
  out.key(key);
  out.string(value.to_string());
}

// One row per key: the key under `key_name`, beside "net" and "vat" (the
// writer puts the three in byte order).
void net_vat_rows(json::Writer& out, const NetVatSums& sums, std::string_view key_name) {
  out.begin_array();
  for (const auto& [key, sum] : sums) {
    out.begin_object();
    out.key(key_name);
    out.string(key);
    amount(out, "net", sum.net);
    amount(out, "vat", sum.vat);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

void collect_vat_rows(json::Writer& out, const NetVatSums& sums) {
  net_vat_rows(out, sums, "treatment");
}

void collect_oss_rows(json::Writer& out, const NetVatSums& sums) {
  net_vat_rows(out, sums, "country");
}

void collect_revenue_rows(json::Writer& out, const RevenueRows& sums) {
  out.begin_array();
  for (const auto& [key, sum] : sums) {
    out.begin_object();
    amount(out, "gross", sum.gross);
    out.key("key");
    out.string(key);
    amount(out, "net", sum.net);
    amount(out, "vat", sum.vat);
    out.end_object();
  }
  out.end_array();
}

void collect_revenue_chart_rows(json::Writer& out, const ChartSums& sums) {
  out.begin_array();
  for (const auto& [key, gross] : sums) {
    out.begin_object();
    amount(out, "gross", gross);
    out.key("key");
    out.string(key);
    out.end_object();
  }
  out.end_array();
}

void collect_liquidity_rows(json::Writer& out, core::Date today,
                            const std::array<core::Decimal, kLiquidityWeeks>& amounts) {
  out.begin_array();
  for (std::size_t week = 0; week < kLiquidityWeeks; ++week) {
    out.begin_object();
    amount(out, "amount", amounts[week]);
    out.key("start");
    // Weeks count from today and not from a Monday: with today 2024-03-15, week 0 starts on that
    // day and week 2 on 2024-03-29.
    out.string(today.add_days(static_cast<long long>(7 * week)).to_string());
    out.end_object();
  }
  out.end_array();
}

// The zero padding makes text order match calendar order: "2024-02" sorts before "2024-10", which
// "2024-2" would not. The pairs are formatted as given, without a range check.
std::vector<std::string> month_labels(const std::vector<std::pair<int, unsigned>>& months) {
  std::vector<std::string> labels;
  labels.reserve(months.size());
  for (const auto& [year, month] : months)
    labels.push_back(fmt::format("{:04}-{:02}", year, month));
  return labels;
}

std::vector<std::string> quarter_labels(const std::vector<std::pair<int, unsigned>>& quarters) {
  std::vector<std::string> labels;
  labels.reserve(quarters.size());
  for (const auto& [year, quarter] : quarters) {
    labels.push_back(fmt::format("{:04}-Q{}", year, quarter));
  }
  return labels;
}

// Takes the list by value so that the strings can be moved into the index. A relation without a
// usable VAT number is still indexed, with none in that field, and the reader must test for it.
IcpRelations index_icp_relations(std::vector<relations::Relation> relations) {
  IcpRelations index;
  index.reserve(relations.size());
  for (auto& relation : relations) {
    std::optional<std::string> vat_number;
    if (relation.tax_ident && !core::is_blank(*relation.tax_ident)) {
      // Moved as stored, without trimming: the blank test only decides whether there is a number,
      // and spaces around a real one stay part of it.
      vat_number = std::move(relation.tax_ident);
    }
    // Should an id occur twice, the later relation replaces the earlier one.
    index.insert_or_assign(
        std::move(relation.id),
        IcpCustomer{std::move(relation.name), std::move(relation.country), std::move(vat_number)});
  }
  return index;
}

void collect_icp_rows(json::Writer& out, const IcpSums& sums) {
  out.begin_array();
  for (const auto& [vat_number, entry] : sums) {
    // Documents with zero net never reach the sums, but a sum can still come to zero, as when a
    // 500.00 invoice and its 500.00 credit note fall in the same period.
    if (entry.net.is_zero()) continue;
    out.begin_object();
    out.key("country");
    out.string(entry.country);
    out.key("customer");
    out.string(entry.customer);
    amount(out, "net", entry.net);
    out.key("vat_number");
    out.string(vat_number);
    out.end_object();
  }
  out.end_array();
}

std::vector<CustomerTotal> collect_top_customers(
    std::unordered_map<std::string, core::Decimal> totals) {
  std::vector<CustomerTotal> ranked;
  ranked.reserve(totals.size());
  for (auto& [relation_id, total] : totals) {
    // Customers whose credit notes equal or outweigh their invoices drop out here, so the ranking
    // may be shorter than the input or empty.
    if (total > core::Decimal()) ranked.emplace_back(relation_id, total);
  }
  // Ties stay in the iteration order of the hash map, which carries no meaning of its own.
  std::stable_sort(
      ranked.begin(), ranked.end(),
      [](const CustomerTotal& a, const CustomerTotal& b) { return a.second > b.second; });
  return ranked;
}

void top_customer_rows(json::Writer& out, const std::vector<CustomerTotal>& ranked,
                       std::size_t limit,
                       const std::unordered_map<std::string, std::string>& names) {
  out.begin_array();
  // Both bounds are needed: a limit of 5 with three customers gives three rows, and a limit of 0
  // gives an empty array.
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) {
    const auto& [relation_id, total] = ranked[i];
    const auto found = names.find(relation_id);
    out.begin_object();
    out.key("name");
    out.string(found == names.end() ? relation_id : found->second);
    amount(out, "total", total);
    out.end_object();
  }
  out.end_array();
}

std::optional<std::int64_t> days_overdue(const std::optional<core::Date>& due, core::Date today) {
  if (!due) return std::nullopt;
  // Due 2024-03-10 and today 2024-03-15 gives 5. On the due date itself the difference is 0 and
  // before it negative, and both give none, so a value returned is at least 1.
  const auto days = today.days_since(*due);
  if (days < 1) return std::nullopt;
  return days;
}

}  // namespace brevano::api
