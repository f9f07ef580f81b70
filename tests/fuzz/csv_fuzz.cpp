// Fuzzes the CSV reader and writer: any bytes read without error under
// either delimiter, every record has at least one field, and the records
// written back read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"

using namespace brevano;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

using Records = std::vector<std::vector<std::string>>;

Records read_all(std::string_view text, char delimiter) {
  core::CsvReader reader(text, delimiter);
  core::CsvRecord record;
  Records records;
  while (reader.next(record)) {
    check(record.size() >= 1);
    auto& fields = records.emplace_back();
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
  }
  check(record.size() == 0);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const char detected = core::detect_csv_delimiter(text);
  check(detected == ',' || detected == ';');

  for (const char delimiter : {',', ';'}) {
    const Records records = read_all(text, delimiter);
    core::CsvWriter writer(delimiter);
    for (const auto& fields : records) {
      for (const auto& field : fields) writer.field(field);
      writer.end_record();
    }
    // A first field that itself starts with a byte-order mark loses it on
    // the way back, as any reader of this dialect would; nothing else may.
    if (!records.empty() && records[0][0].starts_with("\xEF\xBB\xBF")) continue;
    check(read_all(writer.text(), delimiter) == records);
  }
  (void)core::guard_formula_cell(text);
  return 0;
}
