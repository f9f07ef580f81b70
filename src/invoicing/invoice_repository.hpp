// InvoiceRepository: where documents and their lines are kept. The store
// implements it over the database; the invoicing service and the document
// endpoints use it. Every operation is synchronous and fails only with
// DomainError Storage. Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

class InvoiceRepository {
 public:
  virtual ~InvoiceRepository() = default;

  // Stores a new document with all its lines in one transaction. The id is
  // the record's own.
  virtual core::Result<void> insert(const Invoice& invoice) = 0;
  // The document with its lines (in line-number order), or none when the
  // company has no document with that id.
  virtual core::Result<std::optional<Invoice>> get(std::string_view company_id,
                                                   std::string_view id) = 0;
  // The company's documents matching the filters (absent matches all), each
  // with its lines, newest first.
  virtual core::Result<std::vector<Invoice>> list(std::string_view company_id,
                                                  std::optional<DocKind> kind,
                                                  std::optional<InvoiceStatus> status) = 0;
  // Rewrites the document row (by company id and id) and replaces all its
  // lines, in one transaction.
  virtual core::Result<void> update(const Invoice& invoice) = 0;
  // Removes the document and its lines.
  virtual core::Result<void> remove(std::string_view company_id, std::string_view id) = 0;
  // Draws the next legal number of that kind and year; every call consumes
  // one counter value.
  virtual core::Result<std::string> next_document_number(std::string_view company_id, DocKind kind,
                                                         std::int32_t year) = 0;
};

}  // namespace brevano::invoicing
