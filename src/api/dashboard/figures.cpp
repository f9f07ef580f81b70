/*
 * Computes the revenue series, the top customers and the liquidity forecast, each in one pass over
 * the company's documents whose sums are then written as JSON. Revenue and top customers take
 * numbered invoices and credit notes by their issue date. Liquidity takes numbered invoices alone,
 * by due date and less what was paid. The period from the query is first reduced to a known word,
 * and the helpers that receive it treat any other word as a month.
 */
#include "api/dashboard/figures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "api/reports/frame.hpp"
#include "api/reports/rows.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "json/writer.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

namespace {

using core::Date;
using core::Decimal;
using core::Result;
using invoicing::DocKind;
using invoicing::Invoice;

constexpr std::uint64_t kDefaultTopCustomers = 8;
constexpr std::uint64_t kMostTopCustomers = 50;

// Whether a document counts as revenue. One without a number is still a draft, and other kinds
// than these two are left out even when numbered.
bool booked(const Invoice& document) {
  return document.number &&
         (document.kind == DocKind::Invoice || document.kind == DocKind::CreditNote);
}

// Expects a month from 1 to 12: May gives (5 - 1) / 3 + 1 = 2. A month of 0 would wrap around, as
// the type is unsigned.
unsigned quarter_of(unsigned month) {
  return (month - 1) / 3 + 1;
}

// The (year, unit) pairs of the `count` units ending with the current one,
// oldest first, for units of `per_year` to the year (months or quarters).
std::vector<std::pair<int, unsigned>> units_ending_at(int year, unsigned unit, unsigned per_year,
                                                      int count) {
  std::vector<std::pair<int, unsigned>> units;
  units.reserve(static_cast<std::size_t>(count));
  // Year and unit become one running number counted from zero, so that stepping back crosses year
  // ends by itself. The second quarter of 2025 is 2025 * 4 + 1 = 8101, and a count of 8 starts at
  // 8094, which divides back into 2023 and quarter 3.
  const long long current = static_cast<long long>(year) * per_year + (unit - 1);
  for (long long index = current - (count - 1); index <= current; ++index) {
    units.emplace_back(static_cast<int>(index / per_year),
                       static_cast<unsigned>(index % per_year) + 1);
  }
  return units;
}

// The top customers' period: exactly "year" or "quarter", else "month".
std::string_view top_customers_period(const std::optional<std::string>& period) {
  // An absent period equals none of the words and ends up as "month", and so does "week", which
  // the revenue series knows but this ranking does not. The result views a literal and does not
  // depend on the query's text.
  if (period == "year") return "year";
  if (period == "quarter") return "quarter";
  return "month";
}

// Both dates in the same calendar year, quarter or month.
bool same_period(Date date, Date today, std::string_view period) {
  // Comes first because the checks below compare the quarter or month alone, which would also
  // match those of other years.
  if (date.year() != today.year()) return false;
  if (period == "year") return true;
  if (period == "quarter") return quarter_of(date.month()) == quarter_of(today.month());
  return date.month() == today.month();
}

// None gives the default of 8. Any other number is held between 1 and 50, so 0 becomes 1 and 200
// becomes 50.
std::size_t top_customers_limit(const std::optional<std::uint64_t>& limit) {
  if (!limit) return kDefaultTopCustomers;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMostTopCustomers));
}

}  // namespace

// The match is exact, so "Week" gives "month". The view returned is of a literal, so it stays
// valid after the query is gone.
std::string_view revenue_period(const std::optional<std::string>& period) {
  for (std::string_view known : {"week", "quarter", "year"}) {
    if (period == known) return known;
  }
  return "month";
}

std::string period_key(Date date, std::string_view period) {
  if (period == "week") {
    // The year has to be the week's own and not the date's: 30 December 2024 lies in the first ISO
    // week of 2025 and gets "2025-W01".
    const auto week = date.iso_week();
    return fmt::format("{:04}-W{:02}", week.year, week.week);
  }
  if (period == "quarter") return fmt::format("{:04}-Q{}", date.year(), quarter_of(date.month()));
  if (period == "year") return fmt::format("{:04}", date.year());
  return fmt::format("{:04}-{:02}", date.year(), date.month());
}

// The labels must be spelled exactly as period_key spells them, since dashboard_revenue looks up
// each document's bucket by that text.
std::vector<std::string> period_keys(Date today, std::string_view period) {
  if (period == "week") {
    std::vector<std::string> keys;
    // Steps of seven days, from 77 days ago up to today, land in twelve successive weeks without a
    // gap or a repeat, also across a year end.
    for (int back = 11; back >= 0; --back)
      keys.push_back(period_key(today.add_days(-7 * back), period));
    return keys;
  }
  if (period == "quarter") {
    return quarter_labels(units_ending_at(today.year(), quarter_of(today.month()), 4, 8));
  }
  if (period == "year") {
    std::vector<std::string> keys;
    // Five years with the current one included: 2025 gives 2021 to 2025.
    for (int year = today.year() - 4; year <= today.year(); ++year) {
      keys.push_back(fmt::format("{:04}", year));
    }
    return keys;
  }
  return month_labels(units_ending_at(today.year(), today.month(), 12, 12));
}

Result<http::Response> dashboard_revenue(const AppState& state, const Input<RevenueQuery>& in) {
  const auto company = company_of(in);
  const std::string_view period = revenue_period(in.query.period);
  const Date today = state.today();
  ChartSums buckets;
  // Every period of the series starts with a zero sum, so one without documents still has its
  // entry. The set of buckets also decides which documents count.
  for (auto& key : period_keys(today, period)) buckets.emplace(std::move(key), Decimal());
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  for (const Invoice& document : *documents) {
    if (!booked(document)) continue;
    // A lookup that adds nothing: a document outside the series finds no bucket and is skipped
    // before it is totalled, so a failing total there does not fail the chart.
    const auto bucket = buckets.find(period_key(document.issue_date, period));
    if (bucket == buckets.end()) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    if (auto added = add_exactly(bucket->second, signed_amount(document, totals->gross)); !added) {
      return core::fail(added.error());
    }
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("period");
  writer.string(period);
  writer.key("points");
  collect_revenue_chart_rows(writer, buckets);
  writer.end_object();
  return http::Response::json(std::move(out));
}

Result<http::Response> top_customers(const AppState& state, const Input<TopCustomersQuery>& in) {
  const auto company = company_of(in);
  const std::string_view period = top_customers_period(in.query.period);
  const std::size_t limit = top_customers_limit(in.query.limit);
  const Date today = state.today();
  const RelationNames names = load_relation_names(state, company);
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  // Summed by relation id and not by name, so two relations with the same name stay apart. The
  // names come in when the rows are written.
  std::unordered_map<std::string, Decimal> totals_per_relation;
  for (const Invoice& document : *documents) {
    if (!booked(document) || !same_period(document.issue_date, today, period)) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    // A relation starts at zero on its first document. Credit notes lower its sum, which can fall
    // below zero.
    if (auto added = add_exactly(totals_per_relation[document.relation_id],
                                 signed_amount(document, totals->gross));
        !added) {
      return core::fail(added.error());
    }
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("items");
  top_customer_rows(writer, collect_top_customers(std::move(totals_per_relation)), limit, names);
  writer.key("period");
  writer.string(period);
  writer.end_object();
  return http::Response::json(std::move(out));
}

Result<http::Response> dashboard_liquidity(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const Date today = state.today();
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  auto paid = load_paid_amounts(state, company);
  if (!paid) return core::fail(paid.error());
  Decimal overdue;
  Decimal later;
  std::array<Decimal, kLiquidityWeeks> weeks{};
  for (const Invoice& document : *documents) {
    if (document.kind != DocKind::Invoice || !document.number) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    auto open = invoicing::open_amount(totals->gross, storage::paid_of(*paid, document));
    if (!open) return core::fail(core::DomainError::internal("open amount out of range"));
    // Paid and overpaid invoices bring in no more money, and an overpayment must not lower the sum
    // of a bucket.
    if (*open <= Decimal()) continue;
    // An invoice without a due date is taken as due on the day it was issued.
    const Date reference = document.due_date.value_or(document.issue_date);
    const long long days = reference.days_since(today);
    // Negative days must be tested first, as they would give an index below zero. Due yesterday is
    // -1 and overdue, due today up to 6 days ahead is week 0, and 7 days ahead is week 1. The
    // second test keeps days / 7 below kLiquidityWeeks, and what lies beyond goes to later.
    Decimal& bucket = days < 0                                             ? overdue
                      : days < static_cast<long long>(7 * kLiquidityWeeks) ? weeks[days / 7]
                                                                           : later;
    if (auto added = add_exactly(bucket, *open); !added) return core::fail(added.error());
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("later");
  writer.string(later.to_string());
  writer.key("overdue");
  writer.string(overdue.to_string());
  writer.key("weeks");
  collect_liquidity_rows(writer, today, weeks);
  writer.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace brevano::api
