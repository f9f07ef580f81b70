/*
 * Carries a VAT number from free text to a look-up path, and the service's reply from JSON to the
 * API's own JSON. The VatNumber made by split_vat_number feeds vies_check_path and is later handed
 * to read_vies_answer, which copies it into the check instead of reading it from the reply.
 */
#include "relations/vat_check.hpp"

#include "core/text.hpp"
#include "core/text_filters.hpp"
#include "core/url.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace brevano::relations {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A text member, trimmed; none when missing, no text, blank or "---" (the
// service's word for a name or address it does not give).
std::optional<std::string> shown_text(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.find(key);
  const std::string* text = member ? member->as_string() : nullptr;
  if (!text) return std::nullopt;
  const auto trimmed = core::trim_ws(*text);
  if (trimmed.empty() || trimmed == "---") return std::nullopt;
  return std::string(trimmed);
}

bool is_true(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.find(key);
  return member && member->as_bool() == true;
}

}  // namespace

std::optional<VatNumber> split_vat_number(std::string_view text) {
  const std::string compact = core::strip_whitespace_and_dots(text);
  // The length test comes first because it guards the two character reads. "nl 12.34 b01" becomes
  // "nl1234b01" and then NL and 1234B01; "NL" alone is too short and gives none.
  if (compact.size() < 3 || !is_ascii_letter(compact[0]) || !is_ascii_letter(compact[1])) {
    return std::nullopt;
  }
  // The first two characters are known to be ASCII here; the rest may be any text, hence the
  // Unicode conversion.
  return VatNumber{core::to_ascii_upper(compact.substr(0, 2)),
                   core::unicode_upper(std::string_view(compact).substr(2))};
}

std::string vies_check_path(const VatNumber& vat) {
  return "/ms/" + core::encode_path_segment(vat.country) + "/vat/" +
         core::encode_path_segment(vat.number);
}

std::optional<VatCheck> read_vies_answer(const VatNumber& vat, std::string_view body) {
  auto answer = json::parse(body);
  if (!answer) return std::nullopt;
  VatCheck check;
  check.vat = vat;
  // JSON that is no object, such as [], skips this block and yields a check with the number set
  // and `valid` false, unlike a body that does not parse.
  if (answer->is_object()) {
    check.valid = is_true(*answer, "valid") || is_true(*answer, "isValid");
    check.name = shown_text(*answer, "name");
    check.address = shown_text(*answer, "address");
  }
  return check;
}

std::string vat_check_json(const VatCheck& check) {
  const auto optional_text = [](json::Writer& w, const std::optional<std::string>& text) {
    if (text) {
      w.string(*text);
    } else {
      w.null();
    }
  };
  std::string out;
  // The writer appends to `out`, so the string must exist first.
  json::Writer w(out);
  w.begin_object();
  w.key("address");
  optional_text(w, check.address);
  w.key("country");
  w.string(check.vat.country);
  w.key("name");
  optional_text(w, check.name);
  w.key("number");
  w.string(check.vat.number);
  w.key("valid");
  w.boolean(check.valid);
  w.end_object();
  return out;
}

}  // namespace brevano::relations
