/*
 * Reads and writes dunning levels, texts and the send log through the pool, one SQL statement per
 * call. Reads pass a row mapper to a fetch helper: the mapper looks columns up by name, and a NULL
 * or wrongly typed column fails the whole fetch, not just that field. Amounts and rates are
 * written with to_string and parsed back by decimal_from_text. Writes return the pool's error
 * unchanged, so constraint and trigger messages reach the caller.
 */
#include "storage/dunning.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;
using dunning::DunningLevel;
using dunning::DunningLogEntry;
using dunning::DunningText;

namespace {

// Both queries feed dunning_text_from_row, so each must select every column that mapper names.
constexpr std::string_view kSelectTexts =
    "SELECT company_id, level_ordinal, segment, subject, body FROM dunning_texts WHERE company_id "
    "= ?1 ORDER BY level_ordinal, segment";
constexpr std::string_view kSelectText =
    "SELECT company_id, level_ordinal, segment, subject, body FROM dunning_texts WHERE company_id "
    "= ?1 AND level_ordinal = ?2 AND segment = ?3";

// Drops the count of changed rows, so a delete that matches nothing succeeds just like one that
// removes a row.
Result<void> done_or_fail(const Result<std::int64_t>& done) {
  if (!done) return fail(done.error());
  return {};
}

}  // namespace

core::Decimal decimal_from_text(std::string_view text) {
  // Decimal::parse reads the plain form first and the scientific one only
  // when that fails and the text has an e or E.
  return core::Decimal::parse(core::trim_ws(text)).value_or(core::Decimal());
}

// Needs no checks of its own: the row remembers the first bad column and the fetch then discards
// the level built here.
DunningLevel dunning_level_from_row(Row& row) {
  DunningLevel level;
  level.company_id = row.text("company_id");
  level.id = row.text("id");
  level.ordinal = row.integer("ordinal");
  level.name = row.text("name");
  level.days_after_due = row.integer("days_after_due");
  // The fallback covers unknown text only. A NULL is recorded as a failure by text() before the
  // fallback applies, so the fetch still fails.
  level.cost_mode =
      dunning::cost_mode_from_text(row.text("cost_mode")).value_or(dunning::CostMode::None);
  level.fixed_amount = decimal_from_text(row.text("fixed_amount"));
  level.include_interest = row.flag("include_interest");
  level.interest_rate = decimal_from_text(row.text("interest_rate"));
  level.active = row.flag("active");
  return level;
}

DunningText dunning_text_from_row(Row& row) {
  DunningText text;
  text.company_id = row.text("company_id");
  text.level_ordinal = row.integer("level_ordinal");
  text.segment = row.text("segment");
  text.subject = row.text("subject");
  text.body = row.text("body");
  return text;
}

Result<std::vector<DunningLevel>> SqliteDunningRepository::list_levels(
    std::string_view company_id) {
  return pool_.fetch_all(
      "SELECT company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, "
      "include_interest, interest_rate, active FROM dunning_levels WHERE company_id = ?1 ORDER BY "
      "ordinal",
      dunning_level_from_row, company_id);
}

Result<std::string> SqliteDunningRepository::upsert_level(const DunningLevel& level) {
  // The update branch reuses ?3 to ?10, so each value is bound once and the argument order must
  // follow the column list. Only a clash on (company_id, id) turns into an update; breaking
  // another constraint is still an error. The to_string() temporaries are bound without a copy,
  // which works because they live until execute has returned.
  auto done = pool_.execute(
      "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
      "fixed_amount, include_interest, interest_rate, active) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,"
      "?10) ON CONFLICT(company_id, id) DO UPDATE SET ordinal = ?3, name = ?4, days_after_due = "
      "?5, cost_mode = ?6, fixed_amount = ?7, include_interest = ?8, interest_rate = ?9, active = "
      "?10",
      level.company_id, level.id, level.ordinal, level.name, level.days_after_due,
      dunning::to_text(level.cost_mode), level.fixed_amount.to_string(), level.include_interest,
      level.interest_rate.to_string(), level.active);
  if (!done) return fail(done.error());
  return level.id;
}

Result<void> SqliteDunningRepository::delete_level(std::string_view company_id,
                                                   std::string_view level_id) {
  return done_or_fail(pool_.execute("DELETE FROM dunning_levels WHERE company_id = ?1 AND id = ?2",
                                    company_id, level_id));
}

Result<std::string> SqliteDunningRepository::next_level_id(std::string_view company_id) {
  // Draws from the same counter as the default levels, so both share one number series. Nothing is
  // inserted here: the caller stores the level under this id with upsert_level, and a number left
  // unused stays a gap.
  auto value = next_sequence(pool_, company_id, "dunning_level");
  if (!value) return fail(value.error());
  return zero_padded(*value, 4);
}

Result<std::string> SqliteDunningRepository::insert_log(const DunningLogEntry& entry) {
  // Kept in a local because the statement binds it without copying and the caller needs the id
  // that was really stored.
  std::string id = core::is_blank(entry.id) ? core::new_uuid_hex() : entry.id;
  auto done = pool_.execute(
      "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel, sent_at, "
      "amount_due, costs) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
      entry.company_id, id, entry.invoice_id, entry.level_ordinal, entry.channel, entry.sent_at,
      entry.amount_due.to_string(), entry.costs.to_string());
  if (!done) return fail(done.error());
  return id;
}

Result<std::optional<std::int64_t>> SqliteDunningRepository::last_level_sent(
    std::string_view company_id, std::string_view invoice_id) {
  // MAX without GROUP BY yields one row even when no entry matches, so fetch_one does not fail on
  // an unlogged invoice; the value is then NULL, hence optional_integer. The column has no alias,
  // so the name looked up must stay spelled like the SELECT expression.
  auto highest = pool_.fetch_one(
      "SELECT MAX(level_ordinal) FROM dunning_log WHERE company_id = ?1 AND invoice_id = ?2",
      [](Row& row) { return row.optional_integer("MAX(level_ordinal)"); }, company_id, invoice_id);
  if (!highest) return fail(highest.error());
  // The first star opens the Result, the second the optional. Logged levels 1, 3 and 2 give 3; no
  // entries, or only level 0, give an empty optional.
  if (!*highest || **highest <= 0) return std::optional<std::int64_t>();
  return *highest;
}

Result<std::vector<DunningText>> SqliteDunningRepository::list_texts(std::string_view company_id) {
  return pool_.fetch_all(kSelectTexts, dunning_text_from_row, company_id);
}

Result<std::optional<DunningText>> SqliteDunningRepository::get_text(std::string_view company_id,
                                                                     std::int64_t level_ordinal,
                                                                     std::string_view segment) {
  // A missing text is a success holding an empty optional; only a database or column type failure
  // is an error.
  return pool_.fetch_optional(kSelectText, dunning_text_from_row, company_id, level_ordinal,
                              segment);
}

Result<void> SqliteDunningRepository::upsert_text(const DunningText& text) {
  // SQLite's own clock stamps updated_at in UTC on insert and on update alike. The three key
  // columns are never changed, so saving under another segment adds a second text.
  return done_or_fail(pool_.execute(
      "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body, updated_at) "
      "VALUES (?1,?2,?3,?4,?5, datetime('now')) ON CONFLICT(company_id, level_ordinal, segment) "
      "DO UPDATE SET subject = ?4, body = ?5, updated_at = datetime('now')",
      text.company_id, text.level_ordinal, text.segment, text.subject, text.body));
}

Result<void> SqliteDunningRepository::delete_text(std::string_view company_id,
                                                  std::int64_t level_ordinal,
                                                  std::string_view segment) {
  return done_or_fail(pool_.execute(
      "DELETE FROM dunning_texts WHERE company_id = ?1 AND level_ordinal = ?2 AND segment = ?3",
      company_id, level_ordinal, segment));
}

}  // namespace brevano::storage
