// The JSON form of an audit row, as the audit list answers it: all seven
// keys, the absent texts as null, `id` as a number.
#pragma once

#include <string_view>
#include <tuple>

#include "json/decode.hpp"
#include "storage/audit.hpp"

namespace brevano::json {

template <>
struct Record<storage::AuditEntry> {
  using R = storage::AuditEntry;
  static constexpr std::string_view name = "AuditEntry";
  static inline const auto fields = std::tuple{
      required("id", &R::id),
      optional("user_id", &R::user_id),
      required("action", &R::action),
      optional("entity", &R::entity),
      optional("entity_id", &R::entity_id),
      optional("detail", &R::detail),
      required("created_at", &R::created_at),
  };
};

}  // namespace brevano::json
