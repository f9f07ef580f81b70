// The point-of-sale store: till lines (`pos_transactions`) kept per register
// and business day until the day close turns the open ones into a document.
// A line is unique per company by (register, external_ref), so a resent line
// is ignored, also after the close and on another day. One statement per
// operation (marking: one transaction); safe on any thread. The
// integration API's till endpoints use it (api/integration/pos.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// A till line not yet invoiced.
struct OpenPosLine {
  // The till's own id of the line, unique per register.
  std::string external_ref;
  std::string description;
  std::string quantity;    // decimal text
  std::string unit_price;  // decimal text
  std::string vat;         // a VAT treatment text

  friend bool operator==(const OpenPosLine&, const OpenPosLine&) = default;
};

struct NewPosLine {
  std::string register_id;  // the column `register`
  std::string business_day;
  std::string external_ref;
  std::string description;
  std::string quantity;
  std::string unit_price;
  std::string vat;
};

// Stores the line with a new random id and `now` as its creation time. The
// number of lines inserted: 1, or 0 when the company holds the register's
// external_ref already (the stored line stays as it was).
core::Result<std::int64_t> insert_pos_transaction(Pool& pool, std::string_view company_id,
                                                  const NewPosLine& line,
                                                  std::chrono::system_clock::time_point now);

// Whether the company holds a line of the register with that external_ref,
// on any day, open or closed.
core::Result<bool> pos_line_stored(Pool& pool, std::string_view company_id,
                                   std::string_view register_id, std::string_view external_ref);

// The open lines of a register and day, by creation time, then external_ref.
core::Result<std::vector<OpenPosLine>> open_pos_lines(Pool& pool, std::string_view company_id,
                                                      std::string_view register_id,
                                                      std::string_view business_day);

// Gives the document's id to exactly the given lines of the register and
// day (as open_pos_lines read them) that are still open, in one
// transaction. Open lines not given, such as one recorded after the read,
// stay open.
core::Result<void> mark_pos_lines_invoiced(Pool& pool, std::string_view company_id,
                                           std::string_view register_id,
                                           std::string_view business_day,
                                           std::span<const OpenPosLine> lines,
                                           std::string_view invoice_id);

}  // namespace brevano::storage
