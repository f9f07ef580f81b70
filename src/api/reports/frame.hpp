// What the reports, the exports and the dashboard figures share: the report
// query and its company, the selection of booked documents in a period with
// the sign of credit notes, and the reads every figure starts from.
//
// Each read is one statement per request (the documents with all their lines
// count as one read: two statements in one read transaction), whatever the
// number of documents; every figure is then computed in memory. Nothing here
// writes, and nothing is kept between requests. Stateless; safe on any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "api/app_state.hpp"
#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "json/query.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

// The query of the report and CSV routes. Values are used as sent: `from`
// and `to` are compared as text, never parsed or trimmed, and an empty value
// is present (an empty `to` therefore covers nothing).
struct ReportQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// An issue-date window as the report query and the ZIP body give it.
struct Period {
  const std::optional<std::string>& from;
  const std::optional<std::string>& to;
};

// "%Y-%m-%d", byte for byte what core::Date::to_string writes, without a
// formatter: reports write or compare a date for every document.
std::string date_text(core::Date date);

// Booked documents of the period: invoices and credit notes with a number
// (whatever their status, cancelled included) whose issue date, written
// "%Y-%m-%d", does not sort before `from` nor after `to` byte for byte.
bool covers(const invoicing::Invoice& document, Period period);

// The amount negated for a credit note (exactly, keeping its decimals),
// unchanged for any other document. A zero stays unsigned.
core::Decimal signed_amount(const invoicing::Invoice& document, const core::Decimal& amount);

// Adds `term` to `sum` exactly; fails (Internal) rather than round when the
// sum leaves the decimal range.
core::Result<void> add_exactly(core::Decimal& sum, const core::Decimal& term);

// Relation id to name, every relation of the company.
using RelationNames = std::unordered_map<std::string, std::string>;

RelationNames index_relation_names(std::vector<relations::Relation> relations);
// The name of the document's relation, or its relation id when none is known.
const std::string& relation_name(const RelationNames& names, const invoicing::Invoice& document);

// Every document of the company, all kinds and statuses, each with its
// lines, latest created first.
core::Result<std::vector<invoicing::Invoice>> load_report_documents(const AppState& state,
                                                                    std::string_view company);
// Never fails: relations that cannot be read give an empty map, and every
// name shown falls back to the relation id.
RelationNames load_relation_names(const AppState& state, std::string_view company);
// Document id to the sum of its payments; a document without payments has
// no entry (storage::paid_of reads one document's sum). A database failure
// is a Storage error.
core::Result<std::unordered_map<std::string, core::Decimal>> load_paid_amounts(
    const AppState& state, std::string_view company);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct QueryRecord<api::ReportQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::ReportQuery::company_id),
      query_field("from", &api::ReportQuery::from),
      query_field("to", &api::ReportQuery::to),
  };
};

}  // namespace brevano::json
