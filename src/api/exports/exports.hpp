// The exports that leave the system: the documents and the relations of a
// company as CSV files for spreadsheets and bookkeepers, and the PDFs of
// its booked documents with an index, as one ZIP archive.
//
//   GET  /api/v1/export/invoices.csv   "facturen.csv": every numbered document
//   GET  /api/v1/export/relations.csv  "relaties.csv": every relation
//   POST /api/v1/export/invoices.zip   "facturen-<yyyymmdd>.zip": PDFs +
//   index.csv
//
// CSV: UTF-8 without byte-order mark, fields joined by ",", every line (the
// last included) ended by LF; every field of the two CSV files, and every
// text field of the ZIP's index, passes escape_csv_cell. Amounts are the
// exact decimals as the totals give them (credit notes keep their own
// sign). All three count as heavy requests and run on the server's
// memory-heavy pool. The CSV files are built whole in memory; the ZIP goes
// to an unnamed temporary file (TMPDIR, else /tmp) as each entry is made,
// holding one document at a time, and is sent from it once whole: a
// failure sends nothing, and the file goes with the answer. Nothing else is
// written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/app_state.hpp"
#include "core/csv.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"

namespace brevano::api {

http::Router exports_router(StateHandle state);

// The body of the ZIP export: documents by id, or else by issue-date period
// (compared as text, as the reports do).
struct ZipBody {
  std::optional<std::string> company_id;
  std::vector<std::string> ids;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Writes one field guarded against spreadsheet formulas: an apostrophe
// before a text whose first character is "=", "+", "-", "@", a tab or a CR,
// then the writer's quoting (a field holding a comma, a quote, a CR or a LF
// is quoted, its quotes doubled). The empty text stays empty.
void escape_csv_cell(core::CsvWriter& csv, std::string_view text);

// 200, text/csv; charset=utf-8, offered for download as `file_name`.
http::Response csv_response(std::string_view file_name, std::string text);

// Every character that is a Unicode letter or digit (Alphabetic, or of the
// categories Nd, Nl, No), and "-", stays; every other character becomes one
// "_": "F/2024.001" gives "F_2024_001", "Müller 7" gives "Müller_7".
std::string sanitize_file_stem(std::string_view text);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::ZipBody> {
  using R = api::ZipBody;
  static constexpr std::string_view name = "ZipBody";
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      defaulted("ids", &R::ids),
      optional("from", &R::from),
      optional("to", &R::to),
  };
};

}  // namespace brevano::json
