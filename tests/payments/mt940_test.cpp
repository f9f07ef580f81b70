// The MT940 reader: fields, statement lines, the :86: information and the
// synthetic references, each table a set of small statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "payments/mt940.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::payments {
namespace {

constexpr std::string_view kAccount = "NL91ABNA0417164300";

// A statement of account NL91ABNA0417164300 around the given lines.
std::string statement(std::string_view body) {
  return std::string(":20:STMT-1\n:25:") + std::string(kAccount) +
         "\n:28C:00001/001\n:60F:C240114EUR1000,00\n" + std::string(body) +
         ":62F:C240116EUR2234,56\n";
}

ParsedStatement parse_ok(std::string_view text) {
  auto parsed = parse_mt940(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ParsedStatement{});
}

struct LineCase {
  std::string line;  // the :61: value
  // nullopt: the line is skipped.
  std::optional<std::string> booked_on;
  std::string amount;
};

TEST(Mt940Test, StatementLines) {
  const std::vector<LineCase> cases = {
      {"2401150116C1234,56NTRFNONREF//B1", "2024-01-16", "1234.56"},
      {"240115C1234,56", "2024-01-15", "1234.56"},
      {"240115D12,5", "2024-01-15", "-12.5"},
      {"240115C12,50", "2024-01-15", "12.50"},
      {"240115C12,", "2024-01-15", "12"},
      {"240115RC100,00", "2024-01-15", "-100.00"},
      {"240115RD100,00", "2024-01-15", "100.00"},
      {"240115CR100,00", "2024-01-15", "100.00"},  // funds code R
      {"240115Dr7,00", "2024-01-15", "-7.00"},     // funds code in lower case
      {"990101C1,00", "2099-01-01", "1.00"},       // no century window
      // An entry date that is no date falls back to the value date.
      {"2401150230C10,00", "2024-01-15", "10.00"},
      // The entry date is read in the value date's year.
      {"2412310101C10,00", "2024-01-01", "10.00"},
      {"2401150116", std::nullopt, ""},       // entry date with nothing after it
      {"24011501X6C1,00", std::nullopt, ""},  // entry date with a letter
      {"240230C10,00", std::nullopt, ""},     // no such value date
      {"24O115C10,00", std::nullopt, ""},
      {"240115X10,00", std::nullopt, ""},
      {"240115c10,00", std::nullopt, ""},  // lower-case mark
      {"240115C", std::nullopt, ""},       // no amount
      {"240115C1.234,56", std::nullopt, ""},
      {"240115CNTRF", std::nullopt, ""},
      {"24011", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ok(statement(":61:" + c.line + "\n"));
    if (!c.booked_on) {
      EXPECT_TRUE(parsed.entries.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(parsed.entries.size(), 1u) << c.line;
    const auto& entry = parsed.entries[0];
    EXPECT_EQ(entry.booked_on.to_string(), *c.booked_on) << c.line;
    EXPECT_EQ(entry.amount.to_string(), c.amount) << c.line;
    EXPECT_EQ(entry.currency, "EUR");
    EXPECT_EQ(entry.description, "");
    EXPECT_EQ(entry.bank_ref, entry_id(kAccount, *c.booked_on, c.amount, "")) << c.line;
  }
}

TEST(Mt940Test, AmountsTheDecimalTypeCannotHoldSkipTheirLine) {
  for (const std::string_view amount : testing::kOverLongAmounts) {
    std::string written(amount);
    std::replace(written.begin(), written.end(), '.', ',');
    // Between two readable lines: only the over-long one is left out.
    const auto parsed = parse_ok(statement(":61:240115C1,00\n:61:240116C" + written +
                                           "\n:86:/REMI/Factuur 1\n:61:240117D2,00\n"));
    ASSERT_EQ(parsed.entries.size(), 2u) << amount;
    EXPECT_EQ(parsed.entries[0].amount.to_string(), "1.00");
    EXPECT_EQ(parsed.entries[1].amount.to_string(), "-2.00");
  }
  // The books take no amount from the money bound on, of either sign.
  for (const std::string_view amount : {testing::kMoneyBound, testing::kLargestAmount}) {
    for (const char mark : {'C', 'D'}) {
      const auto parsed = parse_ok(statement(":61:240115" + std::string(1, mark) +
                                             std::string(amount) + "\n:61:240116C1,00\n"));
      EXPECT_EQ(parsed.entries.size(), 1u) << amount << " " << mark;
    }
  }
  std::string largest_written(testing::kLargestMoney);
  std::replace(largest_written.begin(), largest_written.end(), '.', ',');
  const auto largest = parse_ok(statement(":61:240115C" + largest_written + "\n"));
  ASSERT_EQ(largest.entries.size(), 1u);
  EXPECT_EQ(largest.entries[0].amount.to_string(), testing::kLargestMoney);
}

struct InformationCase {
  std::string information;  // the :86: value as it stands in the file
  std::string description;
  std::optional<std::string> name;
  std::optional<std::string> iban;
  std::optional<std::string> reference;
};

TEST(Mt940Test, InformationFields) {
  const std::vector<InformationCase> cases = {
      {"/EREF/E2E-1/NAME/Example Ltd/REMI/Invoice 42", "Invoice 42", "Example Ltd", std::nullopt,
       "E2E-1"},
      // Continuation lines are glued without a separator.
      {"/EREF/E2E-1/IBAN/NL02RABO0123456789/REMI/Invoice\n 42 thanks", "Invoice 42 thanks",
       std::nullopt, "NL02RABO0123456789", "E2E-1"},
      {"/REMI/Inv\noice 7", "Invoice 7", std::nullopt, std::nullopt, std::nullopt},
      {"/EREF/NOTPROVIDED/REMI/x", "x", std::nullopt, std::nullopt, std::nullopt},
      {"/EREF/notProvided/REMI/x", "x", std::nullopt, std::nullopt, std::nullopt},
      {"/REMI//NAME/A", "", "A", std::nullopt, std::nullopt},
      // A later key replaces an earlier one; values are trimmed.
      {"/NAME/First/NAME/  Second  /REMI/y", "y", "Second", std::nullopt, std::nullopt},
      // An empty name or IBAN is absent.
      {"/NAME//IBAN/ /REMI/z", "z", std::nullopt, std::nullopt, std::nullopt},
      // A piece that is no key is stepped over one at a time.
      {"  /lower/TOOLONGKEY/REMI/r", "r", std::nullopt, std::nullopt, std::nullopt},
      // Without REMI the whole value, line breaks as spaces, trimmed.
      {"/EREF/E/NAME/N", "/EREF/E/NAME/N", "N", std::nullopt, "E"},
      {"Payment invoice\n2024-0001  ", "Payment invoice 2024-0001", std::nullopt, std::nullopt,
       std::nullopt},
      {"Plain /REMI/not structured", "Plain /REMI/not structured", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ok(statement(":61:240115C10,00\n:86:" + c.information + "\n"));
    ASSERT_EQ(parsed.entries.size(), 1u) << c.information;
    const auto& entry = parsed.entries[0];
    EXPECT_EQ(entry.description, c.description) << c.information;
    EXPECT_EQ(entry.counterparty_name, c.name) << c.information;
    EXPECT_EQ(entry.counterparty_iban, c.iban) << c.information;
    EXPECT_EQ(entry.structured_ref, c.reference) << c.information;
    EXPECT_EQ(entry.bank_ref, entry_id(kAccount, "2024-01-15", "10.00", c.description));
  }
}

TEST(Mt940Test, InformationBelongsToThePendingLineOnly) {
  const auto parsed = parse_ok(statement(
      // Two lines in a row: the first has no information.
      ":61:240115C1,00\n:61:240115C2,00\n:86:/REMI/second\n"
      // A second :86: is ignored.
      ":86:/REMI/ignored\n"
      // Other fields between a line and its :86: do not part them.
      ":61:240116D3,00\n:NS:continues the line\n:28C:00002\n:86:/REMI/third\n"
      // An :86: after a skipped line is ignored too.
      ":61:240230C4,00\n:86:/REMI/orphan\n"
      // The last line waits until the end of the text.
      ":61:240117C5,00\n"));
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(parsed.entries[0].amount.to_string(), "1.00");
  EXPECT_EQ(parsed.entries[0].description, "");
  EXPECT_EQ(parsed.entries[1].description, "second");
  EXPECT_EQ(parsed.entries[2].amount.to_string(), "-3.00");
  EXPECT_EQ(parsed.entries[2].description, "third");
  EXPECT_EQ(parsed.entries[3].amount.to_string(), "5.00");
  EXPECT_EQ(parsed.entries[3].description, "");
}

TEST(Mt940Test, LinesAndFields) {
  // CR LF reads as LF; a line :2:x or :NS:x continues the field before it.
  const std::string crlf =
      ":20:A\r\n:25: NL91ABNA0417164300 \r\n:61:240115C10,00\r\n:86:/REMI/a\r\n:2:b\r\n:NS:c\r\n";
  const auto parsed = parse_ok(crlf);
  EXPECT_EQ(parsed.account_iban, "NL91ABNA0417164300");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].description, "a:2:b:NS:c");

  // Bare CRs end no line: all one field, which is no statement line.
  EXPECT_FALSE(parse_mt940(":20:A\r:61:240115C10,00\r"));
  // ...unless that one field is itself a statement line.
  const auto one = parse_ok(":61:240115C10,00\r:86:/REMI/x\r");
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_FALSE(one.account_iban);
}

TEST(Mt940Test, SeveralStatementsShareTheFirstAccount) {
  const auto parsed = parse_ok(
      ":20:A\n:25:NL91ABNA0417164300\n:60F:C240101USD0,00\n:61:240115C1,00\n"
      ":20:B\n:25:NL02RABO0123456789\n:61:240116C2,00\n:86:/REMI/b\n");
  EXPECT_EQ(parsed.account_iban, "NL91ABNA0417164300");
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.entries[1].currency, "EUR");
  EXPECT_EQ(parsed.entries[1].bank_ref, entry_id("NL91ABNA0417164300", "2024-01-16", "2.00", "b"));
}

TEST(Mt940Test, AccountAbsentWhenMissingOrBlank) {
  EXPECT_FALSE(parse_ok(":20:A\n:61:240115C1,00\n").account_iban);
  const auto blank = parse_ok(":25:  \n:61:240115C1,00\n");
  EXPECT_FALSE(blank.account_iban);
  EXPECT_EQ(blank.entries[0].bank_ref, entry_id("", "2024-01-15", "1.00", ""));
  // The two entries differ only in sign: different references.
  const auto signs = parse_ok(":61:240115C10,00\n:61:240115D10,00\n");
  EXPECT_NE(signs.entries[0].bank_ref, signs.entries[1].bank_ref);
}

TEST(Mt940Test, TextWithoutAStatementLineIsMalformed) {
  for (const std::string_view text :
       {std::string_view(""), std::string_view("   \n"), std::string_view(":20:A\n:25:NL01\n"),
        std::string_view("61:240115C1,00\n"), std::string_view("\xEF\xBB\xBF<Document/>")}) {
    const auto parsed = parse_mt940(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), core::DomainError::validation("error.bankimport.malformed"));
  }
  // A statement line that cannot be read still makes a statement, empty.
  EXPECT_TRUE(parse_ok(":61:nonsense\n").entries.empty());
  // A tag of three (61F) begins with 61 too.
  EXPECT_TRUE(parse_mt940(":61F:x\n"));
}

}  // namespace
}  // namespace brevano::payments
