#include "payments/sepa.hpp"

#include <string>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/text_filters.hpp"
#include "payments/amount_text.hpp"

namespace brevano::payments {

namespace {

using core::Decimal;

// Appends one line: `indent` spaces, the parts, LF.
class Lines {
 public:
  explicit Lines(std::string& out) : out_(out) {}

  template <class... Parts>
  void line(int indent, const Parts&... parts) {
    out_.append(static_cast<std::size_t>(indent), ' ');
    (out_.append(parts), ...);
    out_.push_back('\n');
  }

 private:
  std::string& out_;
};

// A text from outside: forbidden characters dropped, then escaped.
std::string text(std::string_view value) {
  return xml_escape(core::drop_xml_forbidden(value));
}

std::string trimmed_text(std::string_view value) {
  return text(core::trim_ws(value));
}

}  // namespace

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

std::string sepa_message_id(std::chrono::system_clock::time_point now) {
  std::string id = "QZ-";
  for (const char c : core::utc_date_time(now)) {
    if (c >= '0' && c <= '9') id.push_back(c);
  }
  return id;
}

std::string write_direct_debit(const DirectDebitBatch& batch,
                               std::chrono::system_clock::time_point now) {
  Decimal control_sum;
  for (const auto& entry : batch.entries) {
    // Open amounts are far from the decimal range's end.
    control_sum = control_sum.checked_add(cut_to_cents(entry.amount)).value_or(control_sum);
  }
  const std::string message_id = text(sepa_message_id(now));
  const std::string count = std::to_string(batch.entries.size());
  const std::string sum = two_decimals_text(control_sum);
  const std::string company = text(batch.company_name);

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
  l.line(6,
         "<PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm>"
         "<SeqTp>RCUR</SeqTp></PmtTpInf>");
  l.line(6, "<ReqdColltnDt>", batch.collection_date.to_string(), "</ReqdColltnDt>");
  l.line(6, "<Cdtr><Nm>", company, "</Nm></Cdtr>");
  l.line(6, "<CdtrAcct><Id><IBAN>", text(batch.creditor_iban), "</IBAN></Id></CdtrAcct>");
  l.line(6, "<CdtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></CdtrAgt>");
  l.line(6, "<CdtrSchmeId><Id><PrvtId><Othr><Id>", trimmed_text(batch.creditor_id),
         "</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id></CdtrSchmeId>");
  for (const auto& entry : batch.entries) {
    const std::string number = text(entry.number);
    l.line(6, "<DrctDbtTxInf>");
    l.line(8, "<PmtId><EndToEndId>", number, "</EndToEndId></PmtId>");
    l.line(8, R"(<InstdAmt Ccy="EUR">)", two_decimals_text(entry.amount), "</InstdAmt>");
    l.line(8, "<DrctDbtTx><MndtRltdInf><MndtId>", trimmed_text(entry.mandate_ref),
           "</MndtId><DtOfSgntr>", trimmed_text(entry.mandate_date),
           "</DtOfSgntr></MndtRltdInf></DrctDbtTx>");
    l.line(8, "<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></DbtrAgt>");
    l.line(8, "<Dbtr><Nm>", text(entry.debtor_name), "</Nm></Dbtr>");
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
