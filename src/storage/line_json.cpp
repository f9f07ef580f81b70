#include "storage/line_json.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;
using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;

namespace {

// The nine keys in their stored order; the positional form follows it too.
enum Field {
  kLineNr,
  kLineType,
  kDescription,
  kQuantity,
  kUnit,
  kUnitPrice,
  kVat,
  kDiscount,
  kItem
};
constexpr std::array<std::string_view, 9> kKeys = {"line_nr",  "line_type",    "description",
                                                   "quantity", "unit",         "unit_price",
                                                   "vat",      "discount_pct", "catalog_item_id"};
// Checked for presence in this order; the first missing one is reported.
constexpr std::array<Field, 5> kRequired = {kLineNr, kDescription, kQuantity, kUnitPrice, kVat};

void write_optional(json::Writer& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

// Reads one line field by field from a JSON reader; every method returns
// false with the failure recorded in the reader.
class LineReader {
 public:
  explicit LineReader(json::Reader& in) : in_(in) {}

  bool read(InvoiceLine& line) {
    const int c = in_.peek_ws();
    if (c == '{') return read_object(line);
    if (c == '[') return read_positional(line);
    return in_.invalid_type("struct InvoiceLine");
  }

 private:
  bool read_object(InvoiceLine& line) {
    if (!in_.enter()) return false;
    std::array<bool, 9> seen{};
    bool first = true;
    for (;;) {
      std::string_view key_view;
      const auto next = in_.next_key(first, key_view);
      if (next == json::Reader::Next::Fail) return false;
      if (next == json::Reader::Next::End) break;
      const std::string key(key_view);  // the view dies with the next string read
      if (!in_.object_colon()) return false;
      std::size_t field = 0;
      while (field < kKeys.size() && kKeys[field] != key) ++field;
      if (field == kKeys.size()) {
        if (!in_.skip_value()) return false;
        continue;
      }
      if (seen[field]) return in_.fail_data("duplicate field `" + key + "`");
      seen[field] = true;
      if (!read_field(static_cast<Field>(field), line)) return false;
    }
    for (const Field field : kRequired) {
      if (!seen[field]) {
        return in_.fail_record_in_object("missing field `" + std::string(kKeys[field]) + "`");
      }
    }
    if (!in_.end_object()) return false;
    in_.leave();
    return true;
  }

  // The values in key order: at least the first seven, at most all nine.
  bool read_positional(InvoiceLine& line) {
    if (!in_.enter()) return false;
    bool first = true;
    std::size_t count = 0;
    for (;;) {
      const auto next = in_.next_element(first);
      if (next == json::Reader::Next::Fail) return false;
      if (next == json::Reader::Next::End) break;
      if (count == kKeys.size()) {
        return in_.fail_record_in_array("invalid length 10, expected fewer elements in array");
      }
      if (!read_field(static_cast<Field>(count), line)) return false;
      ++count;
    }
    if (count <= kVat) {
      return in_.fail_record_in_array("invalid length " + std::to_string(count) +
                                      ", expected struct InvoiceLine with 9 elements");
    }
    if (!in_.end_array()) return false;
    in_.leave();
    return true;
  }

  bool read_field(Field field, InvoiceLine& line) {
    switch (field) {
      case kLineNr:
        return read_i64(line.line_nr);
      case kLineType:
        return read_variant(line.line_type, invoicing::line_type_from_text,
                            "unknown variant, expected `item` or `text`");
      case kDescription:
        return read_string(line.description);
      case kQuantity:
        return read_string(line.quantity);
      case kUnit:
        return read_optional(line.unit);
      case kUnitPrice:
        return read_string(line.unit_price);
      case kVat:
        return read_variant(line.vat, invoicing::vat_treatment_from_text,
                            "unknown variant, expected one of `standard`, `reduced`, `zero`, "
                            "`exempt`, `reverse`");
      case kDiscount:
        return read_optional(line.discount_pct);
      case kItem:
        return read_optional(line.catalog_item_id);
    }
    return false;
  }

  bool read_string(std::string& out) {
    if (in_.peek_ws() != '"') return in_.invalid_type("a string");
    in_.bump();
    std::string_view text;
    if (!in_.read_string(text)) return false;
    out.assign(text);
    return true;
  }

  bool read_optional(std::optional<std::string>& out) {
    if (in_.peek_ws() == 'n') {
      in_.bump();
      out.reset();
      return in_.parse_ident("ull");
    }
    std::string text;
    if (!read_string(text)) return false;
    out = std::move(text);
    return true;
  }

  bool read_i64(std::int64_t& out) {
    const int c = in_.peek_ws();
    if (c != '-' && (c < '0' || c > '9')) return in_.invalid_type("i64");
    json::Number number;
    if (!in_.read_number(number)) return false;
    switch (number.kind) {
      case json::Number::Kind::Unsigned:
        if (number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return in_.fail_data("invalid value: " + json::describe_number(number) +
                               ", expected i64");
        }
        out = static_cast<std::int64_t>(number.u);
        return true;
      case json::Number::Kind::Signed:
        out = number.i;
        return true;
      case json::Number::Kind::Float:
        break;
    }
    return in_.fail_data("invalid type: " + json::describe_number(number) + ", expected i64");
  }

  // An enumeration: its text as a string, or an object whose one key is the
  // text with the value null.
  template <class Enum, class FromText>
  bool read_variant(Enum& out, FromText from_text, std::string_view unknown) {
    const int c = in_.peek_ws();
    if (c == '"') {
      in_.bump();
      std::string_view text;
      if (!in_.read_string(text)) return false;
      return pick(out, from_text, text, unknown);
    }
    if (c != '{') return in_.invalid_type("a variant");
    if (!in_.enter()) return false;
    bool first = true;
    std::string_view key;
    const auto next = in_.next_key(first, key);
    if (next == json::Reader::Next::Fail) return false;
    if (next == json::Reader::Next::End) return in_.fail_data("expected a variant name");
    if (!pick(out, from_text, key, unknown)) return false;
    if (!in_.object_colon()) return false;
    if (in_.peek_ws() != 'n') return in_.invalid_type("unit variant");
    in_.bump();
    if (!in_.parse_ident("ull")) return false;
    if (!in_.end_object()) return false;
    in_.leave();
    return true;
  }

  template <class Enum, class FromText>
  bool pick(Enum& out, FromText from_text, std::string_view text, std::string_view unknown) {
    const auto value = from_text(text);
    if (!value) return in_.fail_data(std::string(unknown));
    out = *value;
    return true;
  }

  json::Reader& in_;
};

}  // namespace

std::string write_lines_json(const std::vector<InvoiceLine>& lines) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const InvoiceLine& line : lines) {
    out.begin_object(json::KeyOrder::AsWritten);
    out.key(kKeys[kLineNr]);
    out.integer(line.line_nr);
    out.key(kKeys[kLineType]);
    out.string(invoicing::to_text(line.line_type));
    out.key(kKeys[kDescription]);
    out.string(line.description);
    out.key(kKeys[kQuantity]);
    out.string(line.quantity);
    out.key(kKeys[kUnit]);
    write_optional(out, line.unit);
    out.key(kKeys[kUnitPrice]);
    out.string(line.unit_price);
    out.key(kKeys[kVat]);
    out.string(invoicing::to_text(line.vat));
    out.key(kKeys[kDiscount]);
    write_optional(out, line.discount_pct);
    out.key(kKeys[kItem]);
    write_optional(out, line.catalog_item_id);
    out.end_object();
  }
  out.end_array();
  return text;
}

Result<std::vector<InvoiceLine>> read_lines_json(std::string_view text) {
  json::Reader in(text);
  std::vector<InvoiceLine> lines;
  const auto read_all = [&]() -> bool {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek("EOF while parsing a value");
    if (c != '[') return in.invalid_type("a sequence");
    if (!in.enter()) return false;
    LineReader line_reader(in);
    bool first = true;
    for (;;) {
      const auto next = in.next_element(first);
      if (next == json::Reader::Next::Fail) return false;
      if (next == json::Reader::Next::End) break;
      InvoiceLine line;
      if (!line_reader.read(line)) return false;
      lines.push_back(std::move(line));
    }
    if (!in.end_array()) return false;
    in.leave();
    return in.finish(json::EndMode::OnlyWhiteSpace);
  };
  if (!read_all()) return fail(core::DomainError::internal(in.take_error().text()));
  return lines;
}

}  // namespace brevano::storage
