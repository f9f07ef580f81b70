/*
 * Answers the five report routes, each handler reading the company's documents once and doing all
 * sums in memory. The VAT, ICP, OSS and revenue reports pass every document through the period
 * filter, take its totals, add the signed amounts to ordered maps and hand those to the row
 * writers, so the key order of the map is the row order. Open items instead builds a list of
 * unpaid invoices, sorts it and writes its own rows. A document list that cannot be read, or an
 * addition that leaves the decimal range, ends the request with that error; no partial report is
 * sent.
 */
#include "api/reports/reports.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "api/common.hpp"
#include "api/reports/frame.hpp"
#include "api/reports/rows.hpp"
#include "core/text.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "json/writer.hpp"
#include "relations/relation_service.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

namespace {

using core::Decimal;
using core::Result;
using invoicing::DocKind;
using invoicing::Invoice;

// The member states whose customers are listed for ICP; the home country
// NL is not among them, and Greece is GR (not EL).
constexpr std::array<std::string_view, 26> kMemberStates = {
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GR", "HR",
    "HU", "IE", "IT", "LT", "LU", "LV", "MT", "PL", "PT", "RO", "SE", "SI", "SK"};

// The result holds references into `query`, so the query must outlive it. The handlers build it
// afresh for each check from `in.query`, which lives as long as the call.
Period period_of(const ReportQuery& query) {
  return Period{query.from, query.to};
}

Result<void> add_net_vat(NetVat& sum, const Invoice& document, const Decimal& net,
                         const Decimal& vat) {
  if (auto added = add_exactly(sum.net, signed_amount(document, net)); !added) return added;
  return add_exactly(sum.vat, signed_amount(document, vat));
}

// {"rows":[...]}, the rows that `collect` makes of the sums.
template <class Sums>
http::Response rows_answer(const Sums& sums, void (*collect)(json::Writer&, const Sums&)) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("rows");
  // `collect` must write exactly one value here, since the key "rows" is already out and waits for
  // it.
  collect(writer, sums);
  writer.end_object();
  return http::Response::json(std::move(out));
}

// One document can feed several rows: an invoice with 100.00 net in one treatment and 50.00 in
// another adds to two sums. A treatment that no counted document uses gets no row.
Result<http::Response> vat_report(const AppState& state, const Input<ReportQuery>& in) {
  auto documents = load_report_documents(state, company_of(in));
  if (!documents) return core::fail(documents.error());
  NetVatSums sums;
  for (const Invoice& document : *documents) {
    if (!covers(document, period_of(in.query))) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    for (const auto& entry : totals->by_treatment) {
      // The first use of a treatment creates its sum at zero. The key is the treatment's text, so
      // rows sort by that text and not by the enum's order.
      auto& sum = sums[std::string(invoicing::to_text(entry.treatment))];
      if (auto added = add_net_vat(sum, document, entry.net, entry.vat); !added) {
        return core::fail(added.error());
      }
    }
  }
  return rows_answer(sums, collect_vat_rows);
}

// A failed read gives an empty index, with which the ICP report finds no customers and answers
// with an empty row list instead of an error.
IcpRelations load_icp_relations(const AppState& state, std::string_view company) {
  auto& repository = state.store->relations();
  auto listed = relations::list_relations(repository, company, std::nullopt);
  if (!listed) return {};
  return index_icp_relations(std::move(*listed));
}

// The customer's country as a member-state code other than NL, or none.
std::optional<std::string> icp_country(std::string_view stored) {
  // Trimming and upper-casing come before the lookup, so a stored " de " is found as "DE". The
  // match is on the whole code: "NL", "EL" or a country written out in full gives none.
  std::string code = core::unicode_upper(core::trim_ws(stored));
  if (std::find(kMemberStates.begin(), kMemberStates.end(), code) == kMemberStates.end()) {
    return std::nullopt;
  }
  return code;
}

// The net of the document's reverse-charge item lines, each line as the
// line totals give it: the document discount plays no part.
Result<Decimal> reverse_charge_net(const Invoice& document) {
  Decimal net;
  for (const auto& line : document.lines) {
    // Lines of other types are passed over before their totals are computed, so they can neither
    // add to the net nor fail the report.
    if (line.line_type != invoicing::LineType::Item) continue;
    if (line.vat != invoicing::VatTreatment::Reverse) continue;
    auto totals = invoicing::line_totals(line, document.prices_include_vat);
    if (!totals) return core::fail(totals.error());
    if (auto added = add_exactly(net, totals->net); !added) return core::fail(added.error());
  }
  return net;
}

// A document counts only when its relation is known, has a VAT number and lies in a listed member
// state, and when its reverse-charge net is not zero. These tests run from cheap to costly, so the
// line totals are computed only for documents whose customer qualifies. Sums are kept per VAT
// number and not per relation, so two relations with the same number share one row.
Result<http::Response> icp_report(const AppState& state, const Input<ReportQuery>& in) {
  const auto company = company_of(in);
  const IcpRelations customers = load_icp_relations(state, company);
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  IcpSums sums;
  for (const Invoice& document : *documents) {
    if (!covers(document, period_of(in.query))) continue;
    const auto found = customers.find(document.relation_id);
    if (found == customers.end() || !found->second.vat_number) continue;
    const IcpCustomer& customer = found->second;
    auto country = icp_country(customer.country);
    if (!country) continue;
    auto net = reverse_charge_net(document);
    if (!net) return core::fail(net.error());
    // Skipped before the entry is made, so a document without reverse-charge net cannot decide
    // which country and name the row shows.
    if (net->is_zero()) continue;
    // try_emplace leaves an existing entry as it is. Documents arrive latest created first, so the
    // row shows the country and name that go with the latest created document counted for this VAT
    // number; later ones change only the net.
    auto entry = sums.try_emplace(*customer.vat_number, IcpEntry{*country, customer.name, {}});
    if (auto added = add_exactly(entry.first->second.net, signed_amount(document, *net)); !added) {
      return core::fail(added.error());
    }
  }
  return rows_answer(sums, collect_icp_rows);
}

// The whole document counts for its one OSS country, with all its treatments together. Documents
// without a country, or with a blank one, are left out before their totals are computed.
Result<http::Response> oss_report(const AppState& state, const Input<ReportQuery>& in) {
  auto documents = load_report_documents(state, company_of(in));
  if (!documents) return core::fail(documents.error());
  NetVatSums sums;
  for (const Invoice& document : *documents) {
    if (!covers(document, period_of(in.query))) continue;
    if (!document.oss_country || core::is_blank(*document.oss_country)) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    // Normalising the key puts " fr" and "FR" in the same row.
    auto& sum = sums[core::unicode_upper(core::trim_ws(*document.oss_country))];
    if (auto added = add_net_vat(sum, document, totals->net, totals->vat); !added) {
      return core::fail(added.error());
    }
  }
  return rows_answer(sums, collect_oss_rows);
}

// One row of the open-items answer, held until sorting is done. The two pointers borrow from the
// handler's document list and name index, so neither may change or go away before the rows are
// written.
struct OpenItem {
  std::optional<std::int64_t> days_overdue;
  const Invoice* document;
  Decimal gross;
  Decimal paid;
  Decimal open;
  // Points at a name in the index or, when the relation is unknown, at the document's own relation
  // id.
  const std::string* relation;
};

// Uses the query for the company alone: `from` and `to` have no effect, and an invoice of any
// issue date is listed while money is open on it.
Result<http::Response> open_items_report(const AppState& state, const Input<ReportQuery>& in) {
  const auto company = company_of(in);
  const RelationNames names = load_relation_names(state, company);
  auto paid = load_paid_amounts(state, company);
  if (!paid) return core::fail(paid.error());
  // Read once, so that every row counts its overdue days from the same date even if midnight
  // passes during the loop.
  const core::Date today = state.today();
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());

  std::vector<OpenItem> items;
  Decimal total_open;
  for (const Invoice& document : *documents) {
    if (document.kind != DocKind::Invoice || !document.number) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    const Decimal& paid_sum = storage::paid_of(*paid, document);
    auto open = invoicing::open_amount(totals->gross, paid_sum);
    if (!open) return core::fail(core::DomainError::internal("open amount out of range"));
    // Fully paid and overpaid invoices stop here, so an overpayment on one invoice never lowers
    // the total of the others.
    if (*open <= Decimal()) continue;
    // Adds the same amount that the row shows, which keeps total_open equal to the sum of the
    // listed "open" values.
    if (auto added = add_exactly(total_open, *open); !added) return core::fail(added.error());
    items.push_back(OpenItem{days_overdue(document.due_date, today), &document, totals->gross,
                             paid_sum, *open, &relation_name(names, document)});
  }
  // Invoices that are not overdue count as 0 and so come last: 30, 5, none, none.
  sort_by_days_overdue(items);

  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("items");
  writer.begin_array();
  for (const OpenItem& item : items) {
    const Invoice& document = *item.document;
    writer.begin_object();
    writer.key("days_overdue");
    if (item.days_overdue) {
      writer.integer(*item.days_overdue);
    } else {
      // Null stands both for a missing due date and for one that has not passed; "due_date" in the
      // same row tells the two apart.
      writer.null();
    }
    writer.key("due_date");
    if (document.due_date) {
      writer.string(date_text(*document.due_date));
    } else {
      writer.null();
    }
    writer.key("gross");
    writer.string(item.gross.to_string());
    writer.key("id");
    writer.string(document.id);
    writer.key("issue_date");
    writer.string(date_text(document.issue_date));
    writer.key("number");
    // The number is present here, because documents without one were passed over when the items
    // were gathered.
    writer.string(*document.number);
    writer.key("open");
    writer.string(item.open.to_string());
    writer.key("paid");
    writer.string(item.paid.to_string());
    writer.key("relation");
    writer.string(*item.relation);
    writer.end_object();
  }
  writer.end_array();
  writer.key("total_open");
  writer.string(total_open.to_string());
  writer.end_object();
  return http::Response::json(std::move(out));
}

// Stops at the first addition that fails, leaving the earlier ones in `sum`; the caller then gives
// up the whole report.
Result<void> add_revenue(RevenueSums& sum, const Invoice& document,
                         const invoicing::Totals& totals) {
  if (auto added = add_exactly(sum.net, signed_amount(document, totals.net)); !added) return added;
  if (auto added = add_exactly(sum.vat, signed_amount(document, totals.vat)); !added) return added;
  return add_exactly(sum.gross, signed_amount(document, totals.gross));
}

Result<http::Response> revenue_report(const AppState& state, const Input<ReportQuery>& in) {
  const auto company = company_of(in);
  const RelationNames names = load_relation_names(state, company);
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  RevenueSums total;
  RevenueRows by_month;
  RevenueRows by_customer;
  for (const Invoice& document : *documents) {
    if (!covers(document, period_of(in.query))) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    // "2024-03" of "2024-03-15".
    std::string month = date_text(document.issue_date);
    month.resize(7);
    // Each document goes into all three sums, so the months and the customers each add up to the
    // total. The pointers stay valid because a std::map does not move its entries on insertion.
    // Customers are keyed by the name shown, so two relations with the same name share one row.
    for (RevenueSums* sum :
         {&total, &by_month[month], &by_customer[relation_name(names, document)]}) {
      if (auto added = add_revenue(*sum, document, *totals); !added) {
        return core::fail(added.error());
      }
    }
  }
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("by_customer");
  collect_revenue_rows(writer, by_customer);
  writer.key("by_month");
  collect_revenue_rows(writer, by_month);
  writer.key("total");
  writer.begin_object();
  writer.key("gross");
  writer.string(total.gross.to_string());
  writer.key("net");
  writer.string(total.net.to_string());
  writer.key("vat");
  writer.string(total.vat.to_string());
  writer.end_object();
  writer.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace

http::Router reports_router(StateHandle state) {
  const http::EndpointOptions report{.memory_heavy = true};
  http::Router router;
  router.get("/api/v1/reports/open-items", endpoint(state, open_items_report, report));
  router.get("/api/v1/reports/revenue", endpoint(state, revenue_report, report));
  router.get("/api/v1/reports/vat", endpoint(state, vat_report, report));
  router.get("/api/v1/reports/icp", endpoint(state, icp_report, report));
  // The last route takes the handle by move and the others copy it, so a route added below this
  // line would find `state` moved from.
  router.get("/api/v1/reports/oss", endpoint(std::move(state), oss_report, report));
  return router;
}

}  // namespace brevano::api
