/*
 * Reads CSV text record by record and writes fields back out with quoting where it is needed. The
 * reader moves one position through the text, handing quoted stretches to a helper that leaves the
 * position just after the closing quote. The writer tracks the fields of the open record, so each
 * record must be closed with end_record.
 */
#include "core/csv.hpp"

#include <algorithm>

namespace brevano::core {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool ends_record(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

// Only the first line is counted, and a tie, including no delimiter at all, goes to the comma.
char detect_csv_delimiter(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find('\n'));
  const auto semicolons = std::count(first_line.begin(), first_line.end(), ';');
  const auto commas = std::count(first_line.begin(), first_line.end(), ',');
  return semicolons > commas ? ';' : ',';
}

std::string& CsvRecord::start_field() {
  // Entries past size_ are left over from earlier use and are cleared and refilled instead of
  // being allocated again.
  if (size_ == fields_.size()) fields_.emplace_back();
  std::string& field = fields_[size_++];
  field.clear();
  return field;
}

CsvReader::CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
  // Left in place, the mark would join the first field and hide its opening quote.
  if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

bool CsvReader::next(CsvRecord& record) {
  record.clear();
  const std::size_t size = text_.size();
  while (pos_ < size && ends_record(text_[pos_])) ++pos_;
  // Blank lines are skipped above, so "a\n\n" yields one record and then false.
  if (pos_ == size) return false;

  for (;;) {
    std::string& field = record.start_field();
    // Reading here is in bounds: the loop is entered, and continued after a delimiter, only with
    // text left.
    if (text_[pos_] == '"') {
      ++pos_;
      read_quoted(field);
    }
    // The unquoted field, or what follows the closing quote of a quoted one:
    // taken as it stands, quotes included.
    const std::size_t start = pos_;
    while (pos_ < size) {
      const char c = text_[pos_];
      if (c == delimiter_ || ends_record(c)) break;
      ++pos_;
    }
    // Appends, since a quoted part may already be there: "ab"c becomes abc.
    field.append(text_.substr(start, pos_ - start));
    if (pos_ == size) return true;
    const char stop = text_[pos_++];
    if (stop == delimiter_) {
      if (pos_ == size) {
        record.start_field();  // "a," ends with an empty field
        return true;
      }
      continue;
    }
    if (stop == '\r' && pos_ < size && text_[pos_] == '\n') ++pos_;
    return true;
  }
}

void CsvReader::read_quoted(std::string& field) {
  for (;;) {
    // Searching only for quotes makes delimiters and line breaks in between plain content. A
    // doubled quote stands for one and the field goes on.
    const std::size_t quote = text_.find('"', pos_);
    if (quote == std::string_view::npos) {  // left open: runs to the end
      field.append(text_.substr(pos_));
      pos_ = text_.size();
      return;
    }
    field.append(text_.substr(pos_, quote - pos_));
    pos_ = quote + 1;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      field.push_back('"');
      ++pos_;
      continue;
    }
    return;
  }
}

void CsvWriter::field(std::string_view text) {
  if (fields_in_record_ > 0) out_.push_back(delimiter_);
  ++fields_in_record_;
  last_field_empty_ = text.empty();
  const char specials[] = {delimiter_, '"', '\r', '\n'};
  if (text.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos) {
    out_.append(text);
    return;
  }
  out_.push_back('"');
  for (const char c : text) {
    if (c == '"') out_.push_back('"');
    out_.push_back(c);
  }
  out_.push_back('"');
}

void CsvWriter::end_record() {
  // A lone empty field would otherwise leave a blank line, which CsvReader skips, losing the
  // record.
  if (fields_in_record_ == 1 && last_field_empty_) out_.append("\"\"");
  out_.push_back('\n');
  fields_in_record_ = 0;
  last_field_empty_ = false;
}

// Spreadsheets may take a cell with such a first character as a formula; the apostrophe makes it
// text. "=1+1" becomes "'=1+1", and "-5" is prefixed as well.
std::string guard_formula_cell(std::string_view text) {
  if (!text.empty()) {
    switch (text.front()) {
      case '=':
      case '+':
      case '-':
      case '@':
      case '\t':
      case '\r':
        return "'" + std::string(text);
    }
  }
  return std::string(text);
}

}  // namespace brevano::core
