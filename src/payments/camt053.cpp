#include "payments/camt053.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/money_bound.hpp"
#include "core/text.hpp"
#include "payments/xml_tree.hpp"

namespace brevano::payments {

namespace {

using core::Date;
using core::Decimal;
using Index = XmlTree::Index;

// The local names the reader looks up; an enumerator is its name's id.
enum Name {
  Stmt,
  Ntry,
  Acct,
  Iban,
  Amt,
  CdtDbtInd,
  BookgDt,
  ValDt,
  Dt,
  DtTm,
  Ustrd,
  CdtrRefInf,
  Ref,
  EndToEndId,
  Dbtr,
  DbtrAcct,
  Cdtr,
  CdtrAcct,
  Nm,
  NtryRef,
  AcctSvcrRef,
};

constexpr std::array<std::string_view, 21> kNames = {
    "Stmt",  "Ntry",     "Acct", "IBAN",     "Amt",        "CdtDbtInd", "BookgDt",
    "ValDt", "Dt",       "DtTm", "Ustrd",    "CdtrRefInf", "Ref",       "EndToEndId",
    "Dbtr",  "DbtrAcct", "Cdtr", "CdtrAcct", "Nm",         "NtryRef",   "AcctSvcrRef"};

core::DomainError malformed() {
  return core::DomainError::validation(std::string(kMalformed));
}

class Reader {
 public:
  explicit Reader(const XmlTree& tree) : tree_(tree) {}

  // The element's text trimmed of white space, when that leaves something.
  std::optional<std::string_view> value(Index i) const {
    if (i == XmlTree::npos) return std::nullopt;
    const auto text = tree_.text(i);
    if (!text) return std::nullopt;
    const auto trimmed = core::trim_ws(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }

  std::optional<std::string> owned_value(Index i) const {
    const auto found = value(i);
    return found ? std::optional<std::string>(*found) : std::nullopt;
  }

  Index first(Index i, Name name) const {
    return i == XmlTree::npos ? XmlTree::npos : tree_.first_descendant(i, name);
  }

  Index child(Index i, Name name) const {
    return i == XmlTree::npos ? XmlTree::npos : tree_.first_child_named(i, name);
  }

  // The date of a BookgDt or ValDt element: its Dt child, else its DtTm
  // child, cut to ten characters (a time and zone after the date go).
  std::optional<Date> date_of(Index element) const {
    if (element == XmlTree::npos) return std::nullopt;
    Index holder = child(element, Dt);
    if (holder == XmlTree::npos) holder = child(element, DtTm);
    auto text = value(holder);
    if (!text) return std::nullopt;
    return Date::parse(text->substr(0, 10));
  }

 private:
  const XmlTree& tree_;
};

bool is_not_provided(std::string_view text) {
  return core::to_ascii_upper(text) == "NOTPROVIDED";
}

}  // namespace

core::Result<ParsedStatement> parse_camt053(std::string_view text) {
  const auto tree = XmlTree::parse(text, kNames, "Ccy");
  if (!tree) return core::fail(malformed());
  if (tree->all(Stmt).empty() && tree->all(Ntry).empty()) return core::fail(malformed());
  const Reader read(*tree);

  ParsedStatement statement;
  if (const auto accounts = tree->all(Acct); !accounts.empty()) {
    statement.account_iban = read.owned_value(read.first(accounts.front(), Iban));
  }

  // Entries nested in entries would make every outer one gather the texts
  // of all inner ones: a few megabytes could ask for gigabytes. No
  // statement of distinct entries comes near this bound.
  std::size_t description_budget = 2 * text.size() + 1024;

  statement.entries.reserve(tree->all(Ntry).size());
  for (const Index at : tree->all(Ntry)) {
    const Index amount_element = [&] {
      const Index own = read.child(at, Amt);
      return own != XmlTree::npos ? own : read.first(at, Amt);
    }();
    if (amount_element == XmlTree::npos) continue;
    const auto amount_text = read.value(amount_element);
    if (!amount_text) continue;
    // An entry whose amount the books could not take is left out like one
    // that does not read.
    auto amount = Decimal::parse(*amount_text);
    if (!amount || !core::within_money_bound(*amount)) continue;
    const auto direction = read.value(read.child(at, CdtDbtInd));
    const bool debit = direction && *direction == "DBIT";
    if (debit) amount = -*amount;

    auto booked_on = read.date_of(read.child(at, BookgDt));
    if (!booked_on) booked_on = read.date_of(read.child(at, ValDt));
    if (!booked_on) continue;

    StatementEntry entry;
    entry.booked_on = *booked_on;
    entry.amount = *amount;
    entry.currency = std::string(tree->attribute(amount_element).value_or("EUR"));

    for (const Index line : tree->descendants(at, Ustrd)) {
      const auto part = read.value(line);
      if (!part) continue;
      if (part->size() + 1 > description_budget) return core::fail(malformed());
      description_budget -= part->size() + 1;
      if (!entry.description.empty()) entry.description.push_back(' ');
      entry.description.append(*part);
    }

    // A creditor reference that reads NOTPROVIDED is dropped, not replaced.
    auto reference = read.owned_value(read.first(read.first(at, CdtrRefInf), Ref));
    if (!reference) reference = read.owned_value(read.first(at, EndToEndId));
    if (reference && !is_not_provided(*reference)) entry.structured_ref = std::move(reference);

    const Index party = read.first(at, debit ? Cdtr : Dbtr);
    const Index account = read.first(at, debit ? CdtrAcct : DbtrAcct);
    entry.counterparty_name = read.owned_value(read.first(party, Nm));
    entry.counterparty_iban = read.owned_value(read.first(account, Iban));

    if (auto own = read.owned_value(read.child(at, NtryRef))) {
      entry.bank_ref = std::move(*own);
    } else if (auto serviced = read.owned_value(read.first(at, AcctSvcrRef))) {
      entry.bank_ref = std::move(*serviced);
    } else {
      entry.bank_ref = synthetic_reference(statement.account_iban, entry.booked_on, entry.amount,
                                           entry.description);
    }
    statement.entries.push_back(std::move(entry));
  }
  return statement;
}

}  // namespace brevano::payments
