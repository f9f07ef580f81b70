// The CAMT.053 reader and the choice of reader: local names in any
// namespace, the text of an element, the entry fields, and the refusal of
// what is not a well-formed document without a document type declaration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payments/camt053.hpp"
#include "payments/statement_reader.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::payments {
namespace {

const core::DomainError kMalformedError =
    core::DomainError::validation("error.bankimport.malformed");

// A camt.053 document in the default namespace around the given entries.
std::string document(std::string_view entries) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
             "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\">"
             "<BkToCstmrStmt><GrpHdr><MsgId>M1</MsgId></GrpHdr><Stmt><Id>S1</Id>"
             "<Acct><Id><IBAN> NL91ABNA0417164300 </IBAN></Id></Acct>") +
         std::string(entries) + "</Stmt></BkToCstmrStmt></Document>";
}

// One entry: amount with its attributes, indicator, booking date and the
// inner details as given.
std::string entry(std::string_view amount, std::string_view indicator, std::string_view date,
                  std::string_view details = "") {
  return "<Ntry><Amt" + std::string(amount) + "</Amt><CdtDbtInd>" + std::string(indicator) +
         "</CdtDbtInd><BookgDt><Dt>" + std::string(date) + "</Dt></BookgDt>" +
         std::string(details) + "</Ntry>";
}

ParsedStatement parse_ok(std::string_view text) {
  auto parsed = parse_camt053(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().debug()) << "\n" << text;
  return parsed.value_or(ParsedStatement{});
}

TEST(Camt053Test, ReadsAnEntryWithAllItsParts) {
  const auto parsed = parse_ok(document(entry(
      " Ccy=\"EUR\">1250.5", "CRDT", "2024-03-05",
      "<NtryDtls><TxDtls><Refs><EndToEndId>E2E-9</EndToEndId></Refs>"
      "<RltdPties><Dbtr><Nm> Jansen BV </Nm></Dbtr><DbtrAcct><Id><IBAN>NL02RABO0123456789</IBAN>"
      "</Id></DbtrAcct><Cdtr><Nm>Us</Nm></Cdtr></RltdPties>"
      "<RmtInf><Ustrd>Invoice 42</Ustrd><Ustrd>  </Ustrd><Ustrd> thank you </Ustrd></RmtInf>"
      "</TxDtls></NtryDtls>")));
  EXPECT_EQ(parsed.account_iban, "NL91ABNA0417164300");
  ASSERT_EQ(parsed.entries.size(), 1u);
  const auto& e = parsed.entries[0];
  EXPECT_EQ(e.amount.to_string(), "1250.5");
  EXPECT_EQ(e.currency, "EUR");
  EXPECT_EQ(e.booked_on.to_string(), "2024-03-05");
  EXPECT_EQ(e.description, "Invoice 42 thank you");
  EXPECT_EQ(e.structured_ref, "E2E-9");
  EXPECT_EQ(e.counterparty_name, "Jansen BV");
  EXPECT_EQ(e.counterparty_iban, "NL02RABO0123456789");
  EXPECT_EQ(e.bank_ref,
            entry_id("NL91ABNA0417164300", "2024-03-05", "1250.5", "Invoice 42 thank you"));
  // Reading the same text again gives the same reference.
  EXPECT_EQ(parse_ok(document(entry(" Ccy=\"EUR\">1250.5", "CRDT", "2024-03-05",
                                    "<NtryDtls><TxDtls><RmtInf><Ustrd>Invoice 42</Ustrd><Ustrd> "
                                    "thank you </Ustrd></RmtInf></TxDtls></NtryDtls>")))
                .entries[0]
                .bank_ref,
            e.bank_ref);
}

TEST(Camt053Test, NamespacesPrefixesCdataAndComments) {
  // A prefixed namespace, CDATA merged into the text, an entity reference,
  // and comments that are not an element's first child.
  const std::string prefixed =
      "<c:Document xmlns:c=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\"><c:BkToCstmrStmt>"
      "<c:Stmt><c:Acct><c:Id><c:IBAN>NL91<![CDATA[ABNA]]>0417164300</c:IBAN></c:Id></c:Acct>"
      "<c:Ntry><c:Amt Ccy=\"USD\">12.50<!-- after the text --></c:Amt>"
      "<c:CdtDbtInd>DBIT</c:CdtDbtInd><c:BookgDt><c:DtTm>2024-03-05T10:15:00+01:00</c:DtTm>"
      "</c:BookgDt><c:NtryDtls><c:TxDtls><c:RltdPties><c:Dbtr><c:Nm>Not us</c:Nm></c:Dbtr>"
      "<c:Cdtr><c:Pty><c:Nm>Energie &amp; Co</c:Nm></c:Pty></c:Cdtr><c:CdtrAcct><c:Id><c:IBAN>"
      "DE89370400440532013000</c:IBAN></c:Id></c:CdtrAcct></c:RltdPties></c:TxDtls></c:NtryDtls>"
      "</c:Ntry></c:Stmt></c:BkToCstmrStmt></c:Document>";
  const auto a = parse_ok(prefixed);
  EXPECT_EQ(a.account_iban, "NL91ABNA0417164300");
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].amount.to_string(), "-12.50");
  EXPECT_EQ(a.entries[0].currency, "USD");
  EXPECT_EQ(a.entries[0].booked_on.to_string(), "2024-03-05");
  EXPECT_EQ(a.entries[0].counterparty_name, "Energie & Co");
  EXPECT_EQ(a.entries[0].counterparty_iban, "DE89370400440532013000");

  // A comment as the first child leaves an element without text: the
  // amount cannot be read and the entry is left out.
  const auto b = parse_ok(document(entry("><!-- c -->10.00", "CRDT", "2024-03-05") +
                                   entry(" Ccy=\"EUR\"><![CDATA[20.00]]>", "CRDT", "2024-03-06")));
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries[0].amount.to_string(), "20.00");

  // No namespace at all reads alike; the encoding declaration is ignored.
  const auto c = parse_ok(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Document><Stmt><Ntry><Amt>1E2</Amt>"
      "<ValDt><Dt>2024-02-29</Dt></ValDt><AddtlNtryInf>\xC3\xA9</AddtlNtryInf></Ntry></Stmt>"
      "</Document>");
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].amount, core::Decimal::from_int(100));
  EXPECT_FALSE(c.account_iban);
}

struct EntryCase {
  std::string name;
  std::string entry;
  // Empty: the entry is left out.
  std::string amount;
  std::string booked_on = "2024-03-05";
  std::string currency = "EUR";
};

TEST(Camt053Test, EntryAmountsDirectionsAndDates) {
  const std::vector<EntryCase> cases = {
      {"no currency", entry(">7", "CRDT", "2024-03-05"), "7"},
      {"lower-case dbit is a credit", entry(">7.00", "dbit", "2024-03-05"), "7.00"},
      {"negative credit stays negative", entry(">-7.00", "CRDT", "2024-03-05"), "-7.00"},
      {"missing indicator", "<Ntry><Amt>3</Amt><BookgDt><Dt>2024-03-05</Dt></BookgDt></Ntry>", "3"},
      {"nested amount when there is no own one",
       "<Ntry><BookgDt><Dt>2024-03-05</Dt></BookgDt><NtryDtls><Amt Ccy=\"GBP\">4.5</Amt>"
       "</NtryDtls></Ntry>",
       "4.5", "2024-03-05", "GBP"},
      {"own amount before a nested one",
       "<Ntry><NtryDtls><Amt>1.00</Amt></NtryDtls><Amt>2.00</Amt><BookgDt><Dt>2024-03-05</Dt>"
       "</BookgDt></Ntry>",
       "2.00"},
      {"unreadable booking date, readable value date",
       "<Ntry><Amt>5</Amt><BookgDt><Dt>2024-02-30</Dt></BookgDt><ValDt><Dt>2024-03-04</Dt>"
       "</ValDt></Ntry>",
       "5", "2024-03-04"},
      {"Dt first, then DtTm",
       "<Ntry><Amt>5</Amt><BookgDt><DtTm>2024-01-01T00:00:00</DtTm><Dt>2024-03-06</Dt>"
       "</BookgDt></Ntry>",
       "5", "2024-03-06"},
      {"no date", "<Ntry><Amt>5</Amt><BookgDt><Dt> </Dt></BookgDt></Ntry>", ""},
      {"no amount", "<Ntry><BookgDt><Dt>2024-03-05</Dt></BookgDt></Ntry>", ""},
      {"amount not a number", entry(">12,50", "CRDT", "2024-03-05"), ""},
      {"amount empty", entry(">  ", "CRDT", "2024-03-05"), ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ok(document(c.entry));
    if (c.amount.empty()) {
      EXPECT_TRUE(parsed.entries.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(parsed.entries.size(), 1u) << c.name;
    EXPECT_EQ(parsed.entries[0].amount.to_string(), c.amount) << c.name;
    EXPECT_EQ(parsed.entries[0].booked_on.to_string(), c.booked_on) << c.name;
    EXPECT_EQ(parsed.entries[0].currency, c.currency) << c.name;
  }
}

TEST(Camt053Test, AmountsTheDecimalTypeCannotHoldLeaveTheirEntryOut) {
  for (const std::string_view amount : testing::kOverLongAmounts) {
    const auto parsed =
        parse_ok(document(entry(">1.00", "CRDT", "2024-03-05") +
                          entry(" Ccy=\"EUR\">" + std::string(amount), "CRDT", "2024-03-06") +
                          entry(">2.00", "DBIT", "2024-03-07")));
    ASSERT_EQ(parsed.entries.size(), 2u) << amount;
    EXPECT_EQ(parsed.entries[0].amount.to_string(), "1.00");
    EXPECT_EQ(parsed.entries[1].amount.to_string(), "-2.00");
  }
  // The books take no amount from the money bound on, of either sign.
  for (const std::string_view amount : {testing::kMoneyBound, testing::kLargestAmount}) {
    for (const char* direction : {"CRDT", "DBIT"}) {
      EXPECT_TRUE(parse_ok(document(entry(">" + std::string(amount), direction, "2024-03-05")))
                      .entries.empty())
          << amount << " " << direction;
    }
  }
  const auto largest =
      parse_ok(document(entry(">" + std::string(testing::kLargestMoney), "CRDT", "2024-03-05")));
  ASSERT_EQ(largest.entries.size(), 1u);
  EXPECT_EQ(largest.entries[0].amount.to_string(), testing::kLargestMoney);
}

TEST(Camt053Test, ReferencesAndCounterparties) {
  const auto parsed = parse_ok(
      document(entry(">1", "CRDT", "2024-03-05",
                     "<NtryRef>R-1</NtryRef><AcctSvcrRef>S-1</AcctSvcrRef><NtryDtls><TxDtls><Refs>"
                     "<EndToEndId>notprovided</EndToEndId></Refs></TxDtls></NtryDtls>") +
               entry(">2", "CRDT", "2024-03-05",
                     "<AcctSvcrRef> S-2 </AcctSvcrRef><RmtInf><Strd><CdtrRefInf><Ref>RF18</Ref>"
                     "</CdtrRefInf></Strd></RmtInf><Refs><EndToEndId>E2E</EndToEndId></Refs>") +
               entry(">3", "CRDT", "2024-03-05",
                     "<RmtInf><Strd><CdtrRefInf><Ref>NotProvided</Ref></CdtrRefInf></Strd></RmtInf>"
                     "<Refs><EndToEndId>E2E</EndToEndId></Refs>") +
               entry(">4", "DBIT", "2024-03-05",
                     "<RltdPties><Dbtr><Nm>Debtor</Nm></Dbtr><DbtrAcct><Id><IBAN>NL01</IBAN></Id>"
                     "</DbtrAcct><Cdtr><Nm> </Nm></Cdtr></RltdPties>")));
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(parsed.entries[0].bank_ref, "R-1");
  EXPECT_FALSE(parsed.entries[0].structured_ref);
  EXPECT_EQ(parsed.entries[1].bank_ref, "S-2");
  EXPECT_EQ(parsed.entries[1].structured_ref, "RF18");
  // A creditor reference of NOTPROVIDED is dropped, not replaced.
  EXPECT_FALSE(parsed.entries[2].structured_ref);
  EXPECT_EQ(parsed.entries[2].bank_ref, entry_id("NL91ABNA0417164300", "2024-03-05", "3", ""));
  // A debit takes its counterparty from Cdtr and CdtrAcct only.
  EXPECT_FALSE(parsed.entries[3].counterparty_name);
  EXPECT_FALSE(parsed.entries[3].counterparty_iban);
}

TEST(Camt053Test, StatementsWithoutEntries) {
  // Only a group header and an empty statement: no entries, no error.
  EXPECT_TRUE(parse_ok("<Document><BkToCstmrStmt><GrpHdr/><Stmt/></BkToCstmrStmt></Document>")
                  .entries.empty());
  // The first Acct decides, even without an IBAN in it.
  EXPECT_FALSE(parse_ok("<Document><Stmt><Acct><Id><Othr>1</Othr></Id></Acct></Stmt><Stmt><Acct>"
                        "<Id><IBAN>NL01</IBAN></Id></Acct></Stmt></Document>")
                   .account_iban);
  EXPECT_EQ(parse_camt053("<Document><GrpHdr/></Document>").error(), kMalformedError);
}

TEST(Camt053Test, RefusesWhatIsNoWellFormedDocument) {
  const std::string refused[] = {
      "",
      "<Document>",
      "<Document><Stmt></Document>",
      "<Document><Stmt/></Document><Document/>",
      "<Document a=\"1\" a=\"2\"><Stmt/></Document>",
      "<Document><Stmt>&undefined;</Stmt></Document>",
      "<x:Document><Stmt/></x:Document>",  // undeclared prefix
      "<Document><Stmt>\x01</Stmt></Document>",
      "<Document><Stmt>\xFF</Stmt></Document>",  // not UTF-8
      "  <?xml version=\"1.0\"?><Document><Stmt/></Document>",
      // A document type declaration, however harmless, is refused.
      "<!DOCTYPE Document><Document><Stmt/></Document>",
      "<!DOCTYPE Document SYSTEM \"http://127.0.0.1:9/x.dtd\"><Document><Stmt/></Document>",
      // The billion laughs.
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
      "<Document><Stmt><Ntry><Amt>1</Amt><BookgDt><Dt>2024-01-01</Dt></BookgDt>"
      "<Ustrd>&lol9;</Ustrd></Ntry></Stmt></Document>",
  };
  for (const auto& text : refused) {
    const auto parsed = parse_camt053(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), kMalformedError) << text;
  }
}

TEST(Camt053Test, DeepNestingCostsNoStack) {
  // 2 MiB of open elements 500,000 deep: not well-formed, refused.
  std::string open;
  for (int i = 0; i < 500'000; ++i) open += "<a>";
  open.resize(2 * 1024 * 1024, ' ');
  EXPECT_EQ(parse_camt053(open).error(), kMalformedError);

  // Well-formed and deep, entries inside entries: each is read, and the
  // innermost texts are gathered by every entry around them only within a
  // bound.
  std::string nested = "<Document><Stmt>";
  constexpr int kDepth = 100'000;
  for (int i = 0; i < kDepth; ++i) nested += "<Ntry><Amt>1</Amt><ValDt><Dt>2024-01-01</Dt></ValDt>";
  nested += "<Ustrd>x</Ustrd>";
  for (int i = 0; i < kDepth; ++i) nested += "</Ntry>";
  nested += "</Stmt></Document>";
  const auto parsed = parse_ok(nested);
  EXPECT_EQ(parsed.entries.size(), static_cast<std::size_t>(kDepth));

  // Many texts under many nested entries would multiply: refused instead.
  std::string multiplied = "<Document><Stmt>";
  for (int i = 0; i < 20'000; ++i)
    multiplied += "<Ntry><Amt>1</Amt><ValDt><Dt>2024-01-01</Dt></ValDt>";
  for (int i = 0; i < 20'000; ++i) multiplied += "<Ustrd>xxxxxxxx</Ustrd>";
  for (int i = 0; i < 20'000; ++i) multiplied += "</Ntry>";
  multiplied += "</Stmt></Document>";
  EXPECT_EQ(parse_camt053(multiplied).error(), kMalformedError);
}

TEST(StatementReaderTest, ChoosesTheReaderByTheFirstCharacter) {
  const std::string camt =
      "<Document><Stmt><Ntry><Amt>1</Amt><BookgDt><Dt>2024-01-01</Dt>"
      "</BookgDt></Ntry></Stmt></Document>";
  // Leading white space (also Unicode's) goes to the CAMT.053 reader with
  // the whole text; XML allows plain white space before the root.
  EXPECT_EQ(parse_statement(" \n\t" + camt)->entries.size(), 1u);
  EXPECT_EQ(parse_statement("\xC2\xA0" + camt).error(), kMalformedError);
  EXPECT_EQ(parse_statement(":61:240115C1,00\n")->entries.size(), 1u);
  // A byte-order mark is no white space: the MT940 reader refuses the XML.
  EXPECT_EQ(parse_statement("\xEF\xBB\xBF" + camt).error(), kMalformedError);
  EXPECT_EQ(parse_statement("").error(), kMalformedError);
  EXPECT_EQ(parse_statement(" \n ").error(), kMalformedError);
}

}  // namespace
}  // namespace brevano::payments
