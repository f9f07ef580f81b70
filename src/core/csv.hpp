// CSV text in and out, in the one dialect the program reads and writes.
//
// Reading is lenient, because the files come from spreadsheets and people:
// fields are separated by one delimiter byte and may be quoted with `"`
// (a doubled quote inside a quoted field stands for one quote); CR, LF and
// CRLF each end a record; empty lines yield no record; a UTF-8 byte-order
// mark at the very start is skipped; records may have any number of fields;
// nothing is trimmed. A quote inside an unquoted field is an ordinary
// character, text after the closing quote of a quoted field joins the field
// as it stands, and a quote left open runs to the end of the text. So every
// input reads without error; whether the bytes are valid UTF-8 is the
// caller's question.
//
// Writing quotes a field only when it holds the delimiter, a quote, CR or
// LF, doubles the quotes inside it, and ends every record with one LF. The
// formula guard for spreadsheet cells is a separate step that each export
// chooses for itself.
//
// Readers and writers are plain values used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevano::core {

// The delimiter of a file whose first line is a header: ';' when the first
// line (up to the first LF, without a CR right before it) holds more
// semicolons than commas, quoted or not; ',' otherwise.
char detect_csv_delimiter(std::string_view text);

// One record as read. The field texts stay valid until the next read into
// the same record; the record keeps its buffers so that reading many
// records allocates little.
class CsvRecord {
 public:
  std::size_t size() const { return size_; }
  // The field at `index`, or the empty text when the record is shorter.
  std::string_view field(std::size_t index) const {
    return index < size_ ? std::string_view(fields_[index]) : std::string_view();
  }

 private:
  friend class CsvReader;
  std::string& start_field();
  void clear() { size_ = 0; }

  std::vector<std::string> fields_;
  std::size_t size_ = 0;
};

class CsvReader {
 public:
  // `text` must outlive the reader.
  CsvReader(std::string_view text, char delimiter);

  // Reads the next record into `record`; false (and `record` empty) when the
  // text has no more records.
  bool next(CsvRecord& record);

 private:
  void read_quoted(std::string& field);

  std::string_view text_;
  std::size_t pos_ = 0;
  char delimiter_;
};

// Builds CSV text in memory.
class CsvWriter {
 public:
  explicit CsvWriter(char delimiter = ',') : delimiter_(delimiter) {}

  // Appends one field to the current record.
  void field(std::string_view text);
  // Ends the current record with LF. A record of one empty field is written
  // as `""`, since an empty line would read back as no record at all.
  void end_record();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t fields_in_record_ = 0;
  bool last_field_empty_ = false;
  char delimiter_;
};

// The catalogue export's guard against spreadsheet formulas: a text that
// starts with '=', '+', '-', '@', a tab or a CR gets an apostrophe in front;
// any other text, the empty one included, is returned unchanged.
std::string guard_formula_cell(std::string_view text);

}  // namespace brevano::core
