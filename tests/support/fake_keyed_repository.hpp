// The part of an in-memory repository fake that every keyed store shares:
// rows keyed by (company, id), read and written one at a time, every call
// counted. Each fake adds its own listing and id drawing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/result.hpp"

namespace brevano::testing {

template <class Repository, class Row>
class FakeKeyedRepository : public Repository {
 public:
  std::map<std::pair<std::string, std::string>, Row> rows;
  int calls = 0;

  core::Result<std::optional<Row>> get(std::string_view company_id, std::string_view id) override {
    ++calls;
    auto it = rows.find({std::string(company_id), std::string(id)});
    if (it == rows.end()) return std::optional<Row>{};
    return it->second;
  }
  core::Result<void> insert(const Row& row) override {
    ++calls;
    if (!rows.try_emplace({row.company_id, row.id}, row).second) {
      return core::fail(core::DomainError::storage("UNIQUE constraint failed"));
    }
    return {};
  }
  core::Result<void> update(const Row& row) override {
    ++calls;
    rows[{row.company_id, row.id}] = row;
    return {};
  }
  core::Result<void> remove(std::string_view company_id, std::string_view id) override {
    ++calls;
    rows.erase({std::string(company_id), std::string(id)});
    return {};
  }
  core::Result<bool> exists(std::string_view company_id, std::string_view id) override {
    ++calls;
    return rows.contains({std::string(company_id), std::string(id)});
  }
};

}  // namespace brevano::testing
