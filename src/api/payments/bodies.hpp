// The request bodies and query of the bank-import and direct-debit
// endpoints. Read only, never written; every body also reads from the array
// form (its values in declared order), and the record names below appear in
// that form's length message.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/decode.hpp"
#include "json/query.hpp"

namespace brevano::api {

// POST /api/v1/bankimport: a statement file's text and name.
struct BankImportBody {
  std::optional<std::string> company_id;
  std::optional<std::string> filename;
  std::string content;
};

// POST /api/v1/bankimport/entries/:id/confirm: the document the entry pays.
struct ConfirmBody {
  std::optional<std::string> company_id;
  std::string invoice_id;
};

// POST /api/v1/bankimport/entries/:id/ignore.
struct CompanyBody {
  std::optional<std::string> company_id;
};

// POST /api/v1/sepa/direct-debit. `company_id` counts only when the query
// has none; `collection_date` is read by the endpoint, not here.
struct DdBody {
  std::optional<std::string> company_id;
  std::vector<std::string> invoice_ids;
  std::optional<std::string> collection_date;
};

// GET /api/v1/bankimport/entries. An absent status lists "unmatched", an
// empty one every status.
struct BankEntriesQuery {
  std::optional<std::string> company_id;
  std::optional<std::string> status;
};

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::BankImportBody> {
  using R = api::BankImportBody;
  static constexpr std::string_view name = "ImportBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      optional("filename", &R::filename),
      required("content", &R::content),
  };
};

template <>
struct Record<api::ConfirmBody> {
  using R = api::ConfirmBody;
  static constexpr std::string_view name = "ConfirmBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      required("invoice_id", &R::invoice_id),
  };
};

template <>
struct Record<api::CompanyBody> {
  using R = api::CompanyBody;
  static constexpr std::string_view name = "CompanyBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
  };
};

template <>
struct Record<api::DdBody> {
  using R = api::DdBody;
  static constexpr std::string_view name = "DdBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      required("invoice_ids", &R::invoice_ids),
      optional("collection_date", &R::collection_date),
  };
};

template <>
struct QueryRecord<api::BankEntriesQuery> {
  static inline const auto fields = std::tuple{
      query_field("company_id", &api::BankEntriesQuery::company_id),
      query_field("status", &api::BankEntriesQuery::status),
  };
};

}  // namespace brevano::json
