/*
 * Answers the dashboard's summary and registers the routes of all its figures. One request loads
 * the relation names, the documents and the payments, passes once over the documents to fill a
 * single Summary, and writes the JSON from it. The entries of the Summary's two lists point at the
 * documents and relation names they were made from, so both must stay alive and in place until the
 * writing is done. A failure to load the documents or payments, to total a document or to add an
 * amount ends the request with an error, as no partial sums are answered.
 */
#include "api/dashboard/dashboard.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/dashboard/figures.hpp"
#include "api/reports/frame.hpp"
#include "api/reports/rows.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

namespace {

using core::Decimal;
using core::Result;
using invoicing::DocKind;
using invoicing::Invoice;

// How many longest-overdue and latest invoices the summary shows.
constexpr std::size_t kSummaryListLength = 6;

// A number of invoices and the sum of what is still open on them. The open and the overdue figure
// are each one of these.
struct Amount {
  std::uint64_t count = 0;
  Decimal total;
};

// An invoice with something left to pay, as a candidate for the top_open list. Both pointers are
// borrowed from the caller of add_to_summary.
struct OpenEntry {
  std::int64_t sort_key;  // the days overdue, 0 when not overdue
  // None when the invoice is not overdue, which write_top_open turns into null. The sort key is 0
  // then, so such an invoice comes after those with a positive number of days.
  std::optional<std::int64_t> days_overdue;
  const Invoice* document;
  Decimal open;
  const std::string* relation;
};

struct RecentEntry {
  core::Date issue_date;  // the sort key
  const Invoice* document;
  // Taken from the totals without signed_amount, since credit notes have left add_to_summary
  // before an entry is made.
  Decimal gross;
  const std::string* relation;
};

void write_amount(json::Writer& out, std::string_view key, const Amount& amount) {
  out.key(key);
  out.begin_object();
  out.key("count");
  out.unsigned_integer(amount.count);
  out.key("total");
  out.string(amount.total.to_string());
  out.end_object();
}

// The count rises before the addition is tried, so a failure leaves the two out of step. The
// callers pass the error on and the whole summary is dropped.
Result<void> count_in(Amount& amount, const Decimal& open) {
  ++amount.count;
  return add_exactly(amount.total, open);
}

// The running state of one pass over the documents. An overdue invoice counts in both open and
// overdue, so the second is a part of the first and the two must not be added up.
struct Summary {
  std::uint64_t drafts = 0;
  Amount open;
  Amount overdue;
  Decimal revenue_year;
  Decimal revenue_month;
  // Keyed by the text of the VAT treatment, for documents issued in the current year. A treatment
  // gets its entry when it is first met.
  NetVatSums vat;
  // The first entries by their sort key; equal keys keep the latest created
  // first.
  std::vector<OpenEntry> top_open;
  std::vector<RecentEntry> recent;
};

// Offers `entry` to `kept`, the first `limit` entries that a stable sort of
// every entry offered (in the document list's order) by `before` would give.
// The summary shows a few entries out of every invoice of the company, so
// they are kept as they come rather than all gathered and sorted.
template <class Entry, class Before>
void keep_first(std::vector<Entry>& kept, std::size_t limit, Entry entry, Before before) {
  // upper_bound finds the place behind entries with an equal key, which keeps the earlier offered
  // ones first. With the days 30, 20, 20, 10, 5, 0 kept and a limit of 6, a new 20 goes in at
  // index 3 and the 0 drops off the end.
  const auto at = std::upper_bound(kept.begin(), kept.end(), entry, before);
  // The end is a valid place while the list is still short, so both conditions are needed.
  if (at == kept.end() && kept.size() >= limit) return;
  kept.insert(at, std::move(entry));
  if (kept.size() > limit) kept.pop_back();
}

// Revenue and VAT go by the issue date and include credit notes. The open amounts and both lists
// take invoices of any date, which is why the year check does not return early.
Result<void> add_to_summary(Summary& summary, const Invoice& document,
                            const invoicing::Totals& totals, const Decimal& paid,
                            const std::string& relation, core::Date today) {
  // The year alone is compared, so a document dated later in this year than today counts as well.
  if (document.issue_date.year() == today.year()) {
    const Decimal gross = signed_amount(document, totals.gross);
    if (auto added = add_exactly(summary.revenue_year, gross); !added) return added;
    // Nested in the year check: with today in March 2025, a document of March 2024 is already
    // ruled out.
    if (document.issue_date.month() == today.month()) {
      if (auto added = add_exactly(summary.revenue_month, gross); !added) return added;
    }
    for (const auto& entry : totals.by_treatment) {
      NetVat& sum = summary.vat[std::string(invoicing::to_text(entry.treatment))];
      if (auto added = add_exactly(sum.net, signed_amount(document, entry.net)); !added) {
        return added;
      }
      if (auto added = add_exactly(sum.vat, signed_amount(document, entry.vat)); !added) {
        return added;
      }
    }
  }
  // A credit note has had its part in revenue and VAT by now. It has no open amount to collect and
  // appears in neither list.
  if (document.kind == DocKind::CreditNote) return {};

  auto open = invoicing::open_amount(totals.gross, paid);
  if (!open) return core::fail(core::DomainError::internal("open amount out of range"));
  const auto overdue_days = days_overdue(document.due_date, today);
  // An invoice with nothing left to pay, or paid beyond its gross, is not counted as open, but it
  // can still be among the recent ones below.
  if (*open > Decimal()) {
    if (auto counted = count_in(summary.open, *open); !counted) return counted;
    if (overdue_days) {
      if (auto counted = count_in(summary.overdue, *open); !counted) return counted;
    }
    keep_first(summary.top_open, kSummaryListLength,
               OpenEntry{overdue_days.value_or(0), overdue_days, &document, *open, &relation},
               [](const OpenEntry& a, const OpenEntry& b) { return a.sort_key > b.sort_key; });
  }
  keep_first(
      summary.recent, kSummaryListLength,
      RecentEntry{document.issue_date, &document, totals.gross, &relation},
      [](const RecentEntry& a, const RecentEntry& b) { return a.issue_date > b.issue_date; });
  return {};
}

void write_top_open(json::Writer& out, const std::vector<OpenEntry>& entries) {
  out.begin_array();
  for (const OpenEntry& entry : entries) {
    out.begin_object();
    out.key("days_overdue");
    if (entry.days_overdue) {
      out.integer(*entry.days_overdue);
    } else {
      out.null();
    }
    out.key("id");
    out.string(entry.document->id);
    out.key("number");
    // The number can be read without a check, because dashboard_summary passes on documents that
    // have one and skips the rest.
    out.string(*entry.document->number);
    out.key("open");
    out.string(entry.open.to_string());
    out.key("relation");
    out.string(*entry.relation);
    out.end_object();
  }
  out.end_array();
}

void write_recent(json::Writer& out, const std::vector<RecentEntry>& entries) {
  out.begin_array();
  for (const RecentEntry& entry : entries) {
    out.begin_object();
    out.key("gross");
    out.string(entry.gross.to_string());
    out.key("id");
    out.string(entry.document->id);
    out.key("issue_date");
    out.string(date_text(entry.issue_date));
    out.key("number");
    out.string(*entry.document->number);
    out.key("relation");
    out.string(*entry.relation);
    out.key("status");
    out.string(invoicing::to_text(entry.document->status));
    out.end_object();
  }
  out.end_array();
}

Result<http::Response> dashboard_summary(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const RelationNames names = load_relation_names(state, company);
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  auto paid = load_paid_amounts(state, company);
  if (!paid) return core::fail(paid.error());
  const core::Date today = state.today();

  Summary summary;
  for (const Invoice& document : *documents) {
    // A document without a number is a draft. Draft invoices are counted, while unnumbered
    // documents of other kinds are passed over, and none of them is totalled.
    if (!document.number) {
      if (document.kind == DocKind::Invoice) ++summary.drafts;
      continue;
    }
    // Numbered quotes and orders count nowhere, and are never totalled.
    if (document.kind != DocKind::Invoice && document.kind != DocKind::CreditNote) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    if (auto added = add_to_summary(summary, document, *totals, storage::paid_of(*paid, document),
                                    relation_name(names, document), today);
        !added) {
      return core::fail(added.error());
    }
  }
  // An integration list that cannot be read shows as none.
  auto integrations = storage::list_integrations(*state.pool, company);

  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("drafts");
  writer.unsigned_integer(summary.drafts);
  writer.key("integrations");
  integration_status_rows_json(writer,
                               integrations ? *integrations : std::vector<storage::Integration>());
  write_amount(writer, "open", summary.open);
  write_amount(writer, "overdue", summary.overdue);
  writer.key("recent");
  write_recent(writer, summary.recent);
  writer.key("revenue_month");
  writer.string(summary.revenue_month.to_string());
  writer.key("revenue_year");
  writer.string(summary.revenue_year.to_string());
  writer.key("top_open");
  write_top_open(writer, summary.top_open);
  writer.key("vat");
  collect_vat_rows(writer, summary.vat);
  writer.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace

void integration_status_rows_json(json::Writer& out,
                                  const std::vector<storage::Integration>& integrations) {
  // Writes the value for the key written just before, so each call must directly follow its
  // out.key.
  const auto optional_text = [&](const std::optional<std::string>& text) {
    if (text) {
      out.string(*text);
    } else {
      out.null();
    }
  };
  out.begin_array();
  for (const auto& integration : integrations) {
    out.begin_object();
    out.key("last_status");
    optional_text(integration.last_status);
    out.key("last_sync_at");
    optional_text(integration.last_sync_at);
    out.key("name");
    out.string(integration.name);
    out.key("provider");
    out.string(integration.provider);
    out.end_object();
  }
  out.end_array();
}

// The first three endpoints copy the state handle and the last one takes it over, so a route added
// after that one would find it moved from.
http::Router dashboard_router(StateHandle state) {
  const http::EndpointOptions figure{.memory_heavy = true};
  http::Router router;
  router.get("/api/v1/dashboard/summary", endpoint(state, dashboard_summary, figure));
  router.get("/api/v1/dashboard/revenue", endpoint(state, dashboard_revenue, figure));
  router.get("/api/v1/dashboard/top-customers", endpoint(state, top_customers, figure));
  router.get("/api/v1/dashboard/liquidity",
             endpoint(std::move(state), dashboard_liquidity, figure));
  return router;
}

}  // namespace brevano::api
