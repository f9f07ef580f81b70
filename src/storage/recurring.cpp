/*
 * Maps recurring templates between table rows and RecurringTemplate and runs the repository's
 * statements on the pool. Reads build their SQL with select_templates and convert each row with
 * recurring_template_from_row; the two writes of a whole template share insert_template and differ
 * only in their conflict clause. due finds the templates to run, and set_next_run has to move each
 * one on afterwards, or it stays due.
 */
#include "storage/recurring.hpp"

#include "core/clock.hpp"
#include "storage/counters.hpp"
#include "storage/line_json.hpp"

namespace brevano::storage {

using core::Date;
using core::fail;
using core::Result;
using invoicing::Frequency;
using invoicing::RecurringTemplate;

namespace {

// `tail` becomes part of the SQL text, so it must be fixed text; values belong in its numbered
// placeholders.
std::string select_templates(std::string_view tail) {
  return std::string("SELECT ")
      .append(kTemplateColumns)
      .append(" FROM recurring_templates ")
      .append(tail);
}

// A text that is not a date becomes the local day of the read, so the same row can give another
// date tomorrow.
Date date_or_today(std::string_view text) {
  if (auto date = Date::parse(text)) return *date;
  return core::today_local();
}

}  // namespace

// Replaces values it cannot read instead of reporting them: the frequency becomes monthly, a date
// today, and the lines an empty list. Saving such a template again with upsert writes these
// substitutes over the stored texts.
RecurringTemplate recurring_template_from_row(Row& row) {
  RecurringTemplate tmpl;
  tmpl.company_id = row.text("company_id");
  tmpl.id = row.text("id");
  tmpl.relation_id = row.text("relation_id");
  tmpl.title = row.text("title");
  tmpl.frequency =
      invoicing::frequency_from_text(row.text("frequency")).value_or(Frequency::Monthly);
  tmpl.start_date = date_or_today(row.text("start_date"));
  // NULL stays "no end date", but an end date that does not read becomes today, not open-ended.
  if (auto end = row.optional_text("end_date")) tmpl.end_date = date_or_today(*end);
  tmpl.next_run = date_or_today(row.text("next_run"));
  tmpl.active = row.flag("active");
  tmpl.auto_send = row.flag("auto_send");
  tmpl.payment_term_days = row.integer("payment_term_days");
  tmpl.currency = row.text("currency");
  tmpl.prices_include_vat = row.flag("prices_include_vat");
  tmpl.reference = row.optional_text("reference");
  tmpl.notes = row.optional_text("notes");
  // Only the store writes this column; a text it cannot read loses the
  // lines rather than the template.
  if (auto lines = read_lines_json(row.text("lines_json"))) tmpl.lines = std::move(*lines);
  return tmpl;
}

Result<std::vector<RecurringTemplate>> SqliteRecurringRepository::list(
    std::string_view company_id) {
  // Built on the first call and reused; C++ runs this initialisation once even when several
  // threads arrive together.
  static const std::string sql = select_templates("WHERE company_id = ?1 ORDER BY title");
  return pool_.fetch_all(sql, recurring_template_from_row, company_id);
}

Result<std::optional<RecurringTemplate>> SqliteRecurringRepository::get(std::string_view company_id,
                                                                        std::string_view id) {
  static const std::string sql = select_templates("WHERE company_id = ?1 AND id = ?2");
  return pool_.fetch_optional(sql, recurring_template_from_row, company_id, id);
}

namespace {

// Stops after the conflict target, so a caller must append a DO clause to get a whole statement.
// The numbers ?1 to ?16 follow the order in which insert_template binds its values, and upsert's
// clause uses them again; a new column has to be added in all three places, and to the reading
// side.
constexpr std::string_view kInsertTemplate =
    "INSERT INTO recurring_templates (company_id, id, relation_id, title, frequency, start_date, "
    "end_date, next_run, active, auto_send, payment_term_days, currency, prices_include_vat, "
    "reference, notes, lines_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,"
    "?16) ON CONFLICT(company_id, id) ";

// The insert with its conflict clause, the template's 16 columns bound.
Result<std::int64_t> insert_template(Pool& pool, const std::string& sql,
                                     const RecurringTemplate& tmpl) {
  // An absent end date is passed on as an empty optional, to be stored as the NULL that due reads
  // as "no end".
  std::optional<std::string> end_date;
  if (tmpl.end_date) end_date = tmpl.end_date->to_string();
  return pool.execute(sql, tmpl.company_id, tmpl.id, tmpl.relation_id, tmpl.title,
                      invoicing::to_text(tmpl.frequency), tmpl.start_date.to_string(), end_date,
                      tmpl.next_run.to_string(), tmpl.active, tmpl.auto_send,
                      tmpl.payment_term_days, tmpl.currency, tmpl.prices_include_vat,
                      tmpl.reference, tmpl.notes, write_lines_json(tmpl.lines));
}

}  // namespace

Result<std::string> SqliteRecurringRepository::upsert(const RecurringTemplate& tmpl) {
  // ?1 and ?2 are the conflict key and so are not updated. The row is changed in place, not
  // replaced, so a column not named here keeps its value.
  static const std::string sql = std::string(kInsertTemplate) +
                                 "DO UPDATE SET relation_id = ?3, title = ?4, frequency = ?5, "
                                 "start_date = ?6, end_date = ?7, next_run = ?8, active = ?9, "
                                 "auto_send = ?10, payment_term_days = ?11, currency = ?12, "
                                 "prices_include_vat = ?13, reference = ?14, notes = ?15, "
                                 "lines_json = ?16";
  auto done = insert_template(pool_, sql, tmpl);
  if (!done) return fail(done.error());
  return tmpl.id;
}

Result<bool> SqliteRecurringRepository::insert_new(const RecurringTemplate& tmpl) {
  static const std::string sql = std::string(kInsertTemplate) + "DO NOTHING";
  auto inserted = insert_template(pool_, sql, tmpl);
  if (!inserted) return fail(inserted.error());
  // An id already taken changes no row: the count is 0, the answer false, and the stored template
  // stays as it was.
  return *inserted == 1;
}

Result<void> SqliteRecurringRepository::remove(std::string_view company_id, std::string_view id) {
  auto done = pool_.execute("DELETE FROM recurring_templates WHERE company_id = ?1 AND id = ?2",
                            company_id, id);
  // The row count is not looked at, so removing a template that does not exist succeeds.
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<RecurringTemplate>> SqliteRecurringRepository::due(std::string_view company_id,
                                                                      Date day) {
  // A run missed on earlier days is still found, and the end date is compared with next_run, not
  // with `day`. On day 10, a template with next_run 8 and end 9 is due, while one with next_run 10
  // and end 9 is not.
  static const std::string sql = select_templates(
      "WHERE company_id = ?1 AND active = 1 AND next_run <= ?2 AND (end_date IS NULL OR next_run "
      "<= end_date) ORDER BY next_run");
  return pool_.fetch_all(sql, recurring_template_from_row, company_id, day.to_string());
}

Result<void> SqliteRecurringRepository::set_next_run(std::string_view company_id,
                                                     std::string_view id, Date next_run,
                                                     bool active) {
  // Writes only these two columns, so changes saved to the template's other fields in the meantime
  // survive. With `active` false the template drops out of due whatever its next_run.
  auto done = pool_.execute(
      "UPDATE recurring_templates SET next_run = ?3, active = ?4 WHERE company_id = ?1 AND id = ?2",
      company_id, id, next_run.to_string(), active);
  if (!done) return fail(done.error());
  return {};
}

// The number comes from the company's own "recurring" sequence, so two companies can hold the same
// id; that is why the lookups by id also need company_id. A value of 7 gives "0007".
Result<std::string> SqliteRecurringRepository::next_id(std::string_view company_id) {
  auto value = next_sequence(pool_, company_id, "recurring");
  if (!value) return fail(value.error());
  return zero_padded(*value, 4);
}

}  // namespace brevano::storage
