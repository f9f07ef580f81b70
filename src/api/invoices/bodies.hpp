// The request bodies and query strings of the document endpoints: the
// preview, collect, payment and bulk bodies, and the queries of the list,
// the conversion and the deposit. Read only, never written. Amounts, dates
// and percentages stay the texts the client sent; the endpoints read them.
//
// Every body also reads from the array form (its values in declared order);
// the record names below appear in the array form's length message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "invoicing/invoice.hpp"
#include "invoicing/invoice_json.hpp"
#include "json/decode.hpp"
#include "json/query.hpp"

namespace brevano::api {

// POST /api/v1/invoices/preview: totals a document that is not stored.
struct PreviewBody {
  bool prices_include_vat = false;
  std::optional<std::string> discount_pct;
  std::optional<std::string> oss_country;
  std::vector<invoicing::InvoiceLine> lines;
};

// POST /api/v1/invoices/collect: several documents into one new invoice.
// `company_id` counts only when the query has none.
struct CollectBody {
  std::optional<std::string> company_id;
  std::vector<std::string> source_ids;
  std::optional<std::string> issue_date;
  std::optional<std::string> due_date;
};

// POST /api/v1/invoices/:id/payments. `company_id` counts only when the
// query has none.
struct PaymentBody {
  std::optional<std::string> company_id;
  std::string amount;
  std::optional<std::string> paid_on;
  std::optional<std::string> method;
  std::optional<std::string> reference;
};

// POST /api/v1/bulk/book-in-ledger and POST /api/v1/bulk/email: the body
// alone names the company.
struct BulkBookBody {
  std::optional<std::string> company_id;
  std::vector<std::string> ids;
};
struct BulkEmailBody {
  std::optional<std::string> company_id;
  std::vector<std::string> ids;
};

// GET /api/v1/invoices.
struct InvoiceListQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> status;
  std::optional<std::string> kind;
};

// POST /api/v1/invoices/:id/convert.
struct ConvertQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> to;
};

// POST /api/v1/invoices/:id/deposit.
struct DepositQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> pct;
};

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::PreviewBody> {
  using R = api::PreviewBody;
  static constexpr std::string_view name = "PreviewBody";
  static inline const auto fields = std::tuple{
      defaulted("prices_include_vat", &R::prices_include_vat, false),
      optional("discount_pct", &R::discount_pct),
      optional("oss_country", &R::oss_country),
      defaulted("lines", &R::lines),
  };
};

template <>
struct Record<api::CollectBody> {
  using R = api::CollectBody;
  static constexpr std::string_view name = "CollectBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      required("source_ids", &R::source_ids),
      optional("issue_date", &R::issue_date),
      optional("due_date", &R::due_date),
  };
};

template <>
struct Record<api::PaymentBody> {
  using R = api::PaymentBody;
  static constexpr std::string_view name = "PaymentBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id), required("amount", &R::amount),
      optional("paid_on", &R::paid_on),       optional("method", &R::method),
      optional("reference", &R::reference),
  };
};

template <>
struct Record<api::BulkBookBody> {
  using R = api::BulkBookBody;
  static constexpr std::string_view name = "BulkBookBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      required("ids", &R::ids),
  };
};

template <>
struct Record<api::BulkEmailBody> {
  using R = api::BulkEmailBody;
  static constexpr std::string_view name = "BulkEmailBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      required("ids", &R::ids),
  };
};

template <>
struct QueryRecord<api::InvoiceListQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::InvoiceListQuery::company_id),
      query_field("status", &api::InvoiceListQuery::status),
      query_field("kind", &api::InvoiceListQuery::kind),
  };
};

template <>
struct QueryRecord<api::ConvertQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::ConvertQuery::company_id),
      query_field("to", &api::ConvertQuery::to),
  };
};

template <>
struct QueryRecord<api::DepositQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::DepositQuery::company_id),
      query_field("pct", &api::DepositQuery::pct),
  };
};

}  // namespace brevano::json
