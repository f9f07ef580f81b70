// The share store: public links to documents (`document_shares`), at most one
// per document. A link is live while its expiry is absent or later than the
// current time; a link expiring exactly now is expired. Times are taken as
// time points and stored in the one RFC 3339 UTC form (core/clock.hpp), in
// which the statements compare them as text. Safe on any thread.
// Used by the share-link routes, the public document routes and the heavy
// limit, which counts a public request only for a live link.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct LiveShare {
  std::string token;
  // As stored; absent for a link that never expires.
  std::optional<std::string> expires_at;

  friend bool operator==(const LiveShare&, const LiveShare&) = default;
};

struct SharedDocument {
  std::string company_id;
  std::string invoice_id;

  friend bool operator==(const SharedDocument&, const SharedDocument&) = default;
};

// The document's live link, if any.
core::Result<std::optional<LiveShare>> find_live_share(Pool& pool, std::string_view company_id,
                                                       std::string_view invoice_id,
                                                       std::chrono::system_clock::time_point now);

// Stores a link; an earlier link of the same document is replaced and stops
// working at once. The expiry is given as its text in the one form (it may
// lie beyond what a time_point holds, core::rfc3339_utc_days_after); absent
// for a link that never expires.
core::Result<void> put_share(Pool& pool, std::string_view token, std::string_view company_id,
                             std::string_view invoice_id,
                             std::chrono::system_clock::time_point created_at,
                             const std::optional<std::string>& expires_at);

// The document of a live link; the token must match exactly (case counts).
core::Result<std::optional<SharedDocument>> find_share_by_token(
    Pool& pool, std::string_view token, std::chrono::system_clock::time_point now);

// Withdraws the document's link; none is no failure.
core::Result<void> delete_shares(Pool& pool, std::string_view company_id,
                                 std::string_view invoice_id);

}  // namespace brevano::storage
