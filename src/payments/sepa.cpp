/*
 * Checks a batch of direct debits and writes it as a pain.008 XML text. The work is split:
 * check_creditor, check_debtor and add_to_control_sum refuse bad values, while write_direct_debit
 * refuses nothing and relies on the caller having run them first. Checks and writer share the same
 * small cleaning helpers, so a value is judged in the form in which it reaches the file. Whoever
 * changes how a field is cleaned or trimmed must change it on both sides.
 */
#include "payments/sepa.hpp"

#include <algorithm>
#include <string>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/text_filters.hpp"
#include "payments/amount_text.hpp"

namespace brevano::payments {

namespace {

using core::Decimal;
using core::DomainError;

// Appends one line: `indent` spaces, the parts, LF.
class Lines {
 public:
  explicit Lines(std::string& out) : out_(out) {}

  // The parts are joined with nothing between them and written as they are, so text from outside
  // must be escaped before it is passed in.
  template <class... Parts>
  void line(int indent, const Parts&... parts) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    (out_.append(parts), ...);
    out_.push_back('\n');
  }

 private:
  // Held by reference: the string must outlive this object.
  std::string& out_;
};

// The schema's longest Max140Text (names) and Max35Text (ids, references).
constexpr std::size_t kMaxName = 140;
constexpr std::size_t kMaxId = 35;
// The schema's total digits of an amount and of the control sum, counted on
// the text as written: a count no validator can find too high.
constexpr std::size_t kMaxDigits = 18;

// A text from outside as it stands in the file before escaping: the
// forbidden characters dropped.
std::string kept(std::string_view value) {
  return core::drop_xml_forbidden(value);
}
std::string kept_trimmed(std::string_view value) {
  return kept(core::trim_ws(value));
}
// Names are cut rather than refused: a long name is still the right party.
std::string kept_name(std::string_view value) {
  // The cut is made before escaping, so "&" counts as one character and an entity such as "&amp;"
  // is never cut in half.
  return core::first_chars(kept(value), kMaxName);
}

// 1 to `max` characters, as the schema's MaxNText asks.
bool fits(std::string_view value, std::size_t max) {
  // A text of exactly `max` characters leaves nothing after them and fits; one more character
  // leaves a rest and fails.
  return !value.empty() && core::chars_after(value, max).empty();
}

bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// IBAN2007Identifier: [A-Z]{2}[0-9]{2}[a-zA-Z0-9]{1,30}.
bool is_schema_iban(std::string_view iban) {
  // The limits are the four fixed characters plus 1 to 30 more. Testing them first also makes the
  // reads of positions 0 to 3 valid. Only the form is looked at; the check digits are not
  // calculated.
  if (iban.size() < 5 || iban.size() > 34) return false;
  if (!is_ascii_upper(iban[0]) || !is_ascii_upper(iban[1])) return false;
  if (!is_ascii_digit(iban[2]) || !is_ascii_digit(iban[3])) return false;
  for (const char c : iban.substr(4)) {
    if (!is_ascii_upper(c) && !is_ascii_digit(c) && !(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

// The digits of the amount as written: "0.50" has three.
std::size_t written_digits(const Decimal& amount) {
  const std::string written = two_decimals_text(amount);
  // Counting digits alone leaves out the point and any sign. 9999999999999999.99 has 18 and is
  // just within kMaxDigits.
  return static_cast<std::size_t>(std::ranges::count_if(written, is_ascii_digit));
}

std::string text(std::string_view value) {
  // Escaping comes last in this helper and the two below, since it lengthens the text and adds
  // characters of its own.
  return xml_escape(kept(value));
}
std::string trimmed_text(std::string_view value) {
  return xml_escape(kept_trimmed(value));
}
std::string name_text(std::string_view value) {
  return xml_escape(kept_name(value));
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match no case and are copied unchanged.
std::string xml_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

DomainError sepa_error(std::string_view reason) {
  return DomainError::validation("error.sepa." + std::string(reason));
}

core::Result<void> check_creditor(const DirectDebitBatch& batch) {
  if (!is_schema_iban(kept(batch.creditor_iban))) return core::fail(sepa_error("no_creditor_iban"));
  if (!fits(kept_trimmed(batch.creditor_id), kMaxId)) {
    return core::fail(sepa_error("no_creditor_id"));
  }
  if (kept_name(batch.company_name).empty()) return core::fail(sepa_error("no_creditor_name"));
  return {};
}

core::Result<void> check_debtor(const DirectDebitEntry& entry) {
  // The date is written as stored, so only the one form xs:date shares with
  // our dates passes.
  const std::string signed_on = kept_trimmed(entry.mandate_date);
  // The number and the IBAN are tested untrimmed because they are written untrimmed: an IBAN with
  // a leading space is refused. All five tests share one error, which does not tell which field
  // failed.
  const bool writable = fits(kept(entry.number), kMaxId) && !kept_name(entry.debtor_name).empty() &&
                        is_schema_iban(kept(entry.debtor_iban)) &&
                        fits(kept_trimmed(entry.mandate_ref), kMaxId) &&
                        core::Date::parse(signed_on).has_value();
  if (!writable) return core::fail(sepa_error("debtor_incomplete"));
  return {};
}

core::Result<Decimal> add_to_control_sum(const Decimal& sum, const Decimal& amount) {
  // Cutting before adding keeps the sum equal to the written amounts: two entries of 1.005 are
  // written as 1.00 each and add up to 2.00, where the uncut values would give 2.01.
  const auto added = sum.checked_add(cut_to_cents(amount));
  // The amount is measured as well as the sum, and `added` is tested for overflow before it is
  // dereferenced.
  if (written_digits(amount) > kMaxDigits || !added || written_digits(*added) > kMaxDigits) {
    return core::fail(sepa_error("amount_out_of_range"));
  }
  return *added;
}

std::string sepa_message_id(std::chrono::system_clock::time_point now) {
  std::string id = "QZ-";
  for (const char c : core::utc_date_time(now)) {
    // Keeping only the digits turns 2024-03-05T14:07:09 into QZ-20240305140709, 17 characters and
    // so well inside the 35 an id may have.
    if (c >= '0' && c <= '9') id.push_back(c);
  }
  return id;
}

std::string write_direct_debit(const DirectDebitBatch& batch,
                               std::chrono::system_clock::time_point now) {
  Decimal control_sum;
  for (const auto& entry : batch.entries) {
    // The checks keep the sum to 18 digits, far from the decimal range's end.
    control_sum = control_sum.checked_add(cut_to_cents(entry.amount)).value_or(control_sum);
  }
  const std::string message_id = text(sepa_message_id(now));
  // Count and sum appear both in the group header and in the payment block. As there is only one
  // block, the same values hold for both.
  const std::string count = std::to_string(batch.entries.size());
  const std::string sum = two_decimals_text(control_sum);
  const std::string company = name_text(batch.company_name);

  std::string out;
  out.reserve(4096);
  Lines l(out);
  l.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  l.line(0, R"(<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.008.001.02">)");
  l.line(2, "<CstmrDrctDbtInitn>");
  l.line(4, "<GrpHdr>");
  l.line(6, "<MsgId>", message_id, "</MsgId>");
  l.line(6, "<CreDtTm>", core::utc_date_time(now), "</CreDtTm>");
  l.line(6, "<NbOfTxs>", count, "</NbOfTxs>");
  l.line(6, "<CtrlSum>", sum, "</CtrlSum>");
  l.line(6, "<InitgPty><Nm>", company, "</Nm></InitgPty>");
  l.line(4, "</GrpHdr>");
  l.line(4, "<PmtInf>");
  l.line(6, "<PmtInfId>", message_id, "</PmtInfId>");
  l.line(6, "<PmtMtd>DD</PmtMtd>");
  l.line(6, "<NbOfTxs>", count, "</NbOfTxs>");
  l.line(6, "<CtrlSum>", sum, "</CtrlSum>");
  // These codes apply to the whole block, so every entry is sent as a recurring collection under
  // the Core scheme.
  l.line(6,
         "<PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm>"
         "<SeqTp>RCUR</SeqTp></PmtTpInf>");
  l.line(6, "<ReqdColltnDt>", batch.collection_date.to_string(), "</ReqdColltnDt>");
  l.line(6, "<Cdtr><Nm>", company, "</Nm></Cdtr>");
  l.line(6, "<CdtrAcct><Id><IBAN>", text(batch.creditor_iban), "</IBAN></Id></CdtrAcct>");
  // The batch has no field for a bank identifier, so the creditor's bank, and each debtor's bank
  // below, is given as NOTPROVIDED.
  l.line(6, "<CdtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></CdtrAgt>");
  l.line(6, "<CdtrSchmeId><Id><PrvtId><Othr><Id>", trimmed_text(batch.creditor_id),
         "</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id></CdtrSchmeId>");
  // The schema fixes the order of elements: the transactions come after all the creditor data they
  // share.
  for (const auto& entry : batch.entries) {
    const std::string number = text(entry.number);
    l.line(6, "<DrctDbtTxInf>");
    l.line(8, "<PmtId><EndToEndId>", number, "</EndToEndId></PmtId>");
    // Takes the uncut amount, as two_decimals_text cuts it the same way as the control sum did.
    l.line(8, R"(<InstdAmt Ccy="EUR">)", two_decimals_text(entry.amount), "</InstdAmt>");
    l.line(8, "<DrctDbtTx><MndtRltdInf><MndtId>", trimmed_text(entry.mandate_ref),
           "</MndtId><DtOfSgntr>", trimmed_text(entry.mandate_date),
           "</DtOfSgntr></MndtRltdInf></DrctDbtTx>");
    l.line(8, "<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></DbtrAgt>");
    l.line(8, "<Dbtr><Nm>", name_text(entry.debtor_name), "</Nm></Dbtr>");
    l.line(8, "<DbtrAcct><Id><IBAN>", text(entry.debtor_iban), "</IBAN></Id></DbtrAcct>");
    l.line(8, "<RmtInf><Ustrd>", number, "</Ustrd></RmtInf>");
    l.line(6, "</DrctDbtTxInf>");
  }
  l.line(4, "</PmtInf>");
  l.line(2, "</CstmrDrctDbtInitn>");
  l.line(0, "</Document>");
  return out;
}

}  // namespace brevano::payments
