/*
 * Pins down the CSV dialect from both ends: how text is split into records and how records become
 * text again. read_all and write_all wrap the streaming reader and writer into whole-table
 * functions, so a case is a text beside its records, and one test chains the two. Separate tables
 * cover the choice of delimiter and the apostrophe put before cells that look like formulas.
 */
#include "core/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevano::core {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Copies each field into its own string, since the same record is handed to next again for the
// following row.
Records read_all(std::string_view text, char delimiter) {
  CsvReader reader(text, delimiter);
  CsvRecord record;
  Records records;
  while (reader.next(record)) {
    auto& fields = records.emplace_back();
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
  }
  return records;
}

std::string write_all(const Records& records, char delimiter = ',') {
  CsvWriter writer(delimiter);
  for (const auto& fields : records) {
    for (const auto& field : fields) writer.field(field);
    writer.end_record();
  }
  return writer.take();
}

struct ReadCase {
  std::string name;
  std::string text;
  char delimiter;
  Records records;
};

TEST(CsvReaderTest, ReadsTheDialect) {
  // The byte-order mark and an a after it stand in separate literals because a hex escape takes in
  // each hex digit that follows. With text after a closing quote, only the quotes around ab are
  // dropped; a later quote is literal, hence abcd"e.
  const std::vector<ReadCase> cases = {
      {"empty text", "", ',', {}},
      {"only line ends", "\n\r\n\r", ',', {}},
      {"plain", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"semicolons", "a;b,c\n", ';', {{"a", "b,c"}}},
      {"no final line end", "a,b", ',', {{"a", "b"}}},
      {"CR, LF and CRLF end records", "a\rb\nc\r\nd", ',', {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"empty lines yield nothing", "\n\na\n\n\r\n\rb\n\n", ',', {{"a"}, {"b"}}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "a,b\n",
       ',',
       {{"a", "b"}}},
      {"only the first mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       ',',
       {{"\xEF\xBB\xBF"
         "a"}}},
      {"flexible field counts", "a\nb,c,d\n,\n", ',', {{"a"}, {"b", "c", "d"}, {"", ""}}},
      {"trailing delimiter", "a,\nb,", ',', {{"a", ""}, {"b", ""}}},
      {"nothing trimmed", " a , b \t\n", ',', {{" a ", " b \t"}}},
      {"quoted delimiter and line ends", "\"a,b\",\"c\nd\r\ne\"\n", ',', {{"a,b", "c\nd\r\ne"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x", ',', {{"say \"hi\"", "x"}}},
      {"empty quoted field", "\"\"\n\"\",\"\"", ',', {{""}, {"", ""}}},
      {"stray quote in an unquoted field", "ab\"cd,e\"\n", ',', {{"ab\"cd", "e\""}}},
      {"text after the closing quote", "\"ab\"cd\"e,f", ',', {{"abcd\"e", "f"}}},
      {"unterminated quote runs to the end", "a,\"bc\nd,e", ',', {{"a", "bc\nd,e"}}},
      {"unterminated after a doubled quote", "\"a\"\"", ',', {{"a\""}}},
      {"lone quote", "\"", ',', {{""}}},
      {"space before a quote is literal", "a, \"b\"", ',', {{"a", " \"b\""}}},
      {"blank line is a record", " \n", ',', {{" "}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.text, c.delimiter), c.records) << c.name;
}

// The second record is shorter than the first, so field(1) must be empty and not the b of the
// record before. The failed last call also leaves the record without fields.
TEST(CsvReaderTest, ShortRecordsReadEmptyBeyondTheirLastField) {
  CsvReader reader("a,b\nc\n", ',');
  CsvRecord record;
  ASSERT_TRUE(reader.next(record));
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(record.field(0), "c");
  EXPECT_EQ(record.field(1), "");
  EXPECT_EQ(record.field(7), "");
  EXPECT_FALSE(reader.next(record));
  EXPECT_EQ(record.size(), 0u);
}

// Semicolons win only when they outnumber commas: two against one in the case with the quoted a;b.
// After a lone CR the line runs on, so there one semicolon meets two commas. A leading LF makes
// the first line empty, which is a tie.
TEST(CsvDelimiterTest, ComesFromTheRawFirstLine) {
  const std::vector<std::pair<std::string, char>> cases = {
      {"omschrijving;prijs;btw\nKoffie;2,50;9\n", ';'},
      {"a;b,c\n", ','},        // a tie gives the comma
      {"abc\n;;;", ','},       // neither on the first line
      {"\"a;b\";c,d\n", ';'},  // quoted semicolons count too
      {"a;b;c\r\nx,y,z,w,v", ';'},
      {"a;b\rc,d,e", ','},  // a lone CR does not end the first line
      {"\nomschrijving;prijs", ','},
      {"", ','},
  };
  for (const auto& [text, delimiter] : cases)
    EXPECT_EQ(detect_csv_delimiter(text), delimiter) << text;
}

TEST(CsvWriterTest, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<Records, std::string>> cases = {
      {{{"kind", "description"}}, "kind,description\n"},
      {{{"Koffie, groot", "x"}}, "\"Koffie, groot\",x\n"},
      {{{"a \"b\"", "c"}}, "\"a \"\"b\"\"\",c\n"},
      {{{"line\nbreak", "cr\r"}}, "\"line\nbreak\",\"cr\r\"\n"},
      {{{"a;b", " spaced ", "'quote"}}, "a;b, spaced ,'quote\n"},
      {{{"a", "", "b"}}, "a,,b\n"},
      {{{""}}, "\"\"\n"},  // an empty line would read back as no record
      {{{"", ""}}, ",\n"},
      {{}, ""},
  };
  for (const auto& [records, text] : cases) EXPECT_EQ(write_all(records), text) << text;
  // What needs quotes depends on the delimiter: here a;b is quoted and c,d is not.
  EXPECT_EQ(write_all({{"a;b", "c,d"}}, ';'), "\"a;b\";c,d\n");
}

TEST(CsvWriterTest, WrittenRecordsReadBack) {
  // The byte-order mark opens a later record, because the reader would skip one at the very start
  // of the text.
  const Records records = {{"x", "\"", "a,b", "\r\n", ""}, {""}, {"\xEF\xBB\xBF", "\n"}, {"z"}};
  for (const char delimiter : {',', ';'}) {
    EXPECT_EQ(read_all(write_all(records, delimiter), delimiter), records);
  }
}

// Only the first character counts, so a=b and a formula behind a space stay as they are. Signed
// numbers are prefixed too.
TEST(CsvFormulaGuardTest, PrefixesFormulaStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+31", "'+31"},
      {"-5", "'-5"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"\rx",
       "'\r"
       "x"},
      {"", ""},
      {"a=b", "a=b"},
      {" =x", " =x"},
      {"'=x", "'=x"},
      {"\nx", "\nx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(guard_formula_cell(in), out) << in;
}

}  // namespace
}  // namespace brevano::core
