// Creating and updating records keyed by (company_id, id), shared by the
// services whose repositories offer exists, next_id, insert and update:
// a given id must be new, a blank one is drawn from the repository, and an
// update needs the record to exist. Validation stays with each service.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace brevano::core {

// Stores `record` under its own id, or a drawn one when blank; the id.
template <class Repository, class Record>
Result<std::string> create_keyed_record(Repository& repository, Record record,
                                        std::string_view entity) {
  if (!is_blank(record.id)) {
    auto exists = repository.exists(record.company_id, record.id);
    if (!exists) return fail(exists.error());
    if (*exists) return fail(DomainError::already_exists(std::string(entity), record.id));
  } else {
    auto id = repository.next_id(record.company_id);
    if (!id) return fail(id.error());
    record.id = std::move(*id);
  }
  if (auto stored = repository.insert(record); !stored) return fail(stored.error());
  return std::move(record.id);
}

template <class Repository, class Record>
Result<void> update_keyed_record(Repository& repository, const Record& record,
                                 std::string_view entity) {
  auto exists = repository.exists(record.company_id, record.id);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(DomainError::not_found(std::string(entity), record.id));
  return repository.update(record);
}

}  // namespace brevano::core
