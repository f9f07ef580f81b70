/*
 * Checks the two texts a DomainError can give: display for a readable message and debug for an
 * escaped, structured form. A table builds one error with each factory and compares both forms,
 * and a second test covers the causes that only an internal error is given here.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace brevano::core {
namespace {

struct ErrorCase {
  DomainError error;
  std::string display;
  std::string debug;
};

TEST(DomainErrorTest, DisplayAndDebugForms) {
  // Display puts its input in unchanged, so the id t"1 keeps its bare quote, while debug writes it
  // as t\"1 inside quotes. Internal differs in both forms: its display has no prefix, and its
  // debug form has no quotes around the message.
  const std::vector<ErrorCase> cases = {
      {DomainError::not_found("Relation", "000042"), "Not found: Relation with id '000042'",
       R"(NotFound { entity: "Relation", id: "000042" })"},
      {DomainError::already_exists("Share", "t\"1"), "Already exists: Share with id 't\"1'",
       R"(AlreadyExists { entity: "Share", id: "t\"1" })"},
      {DomainError::validation("error.invoice.no_lines"),
       "Validation error: error.invoice.no_lines", R"(Validation("error.invoice.no_lines"))"},
      {DomainError::auth_failed("bad"), "Authentication failed: bad", R"(AuthFailed("bad"))"},
      {DomainError::access_denied("error.forbidden"), "Access denied: error.forbidden",
       R"(AccessDenied("error.forbidden"))"},
      {DomainError::rate_limited("x"), "Too many requests: x", R"(RateLimited("x"))"},
      {DomainError::storage("no such table: x\n"), "Storage error: no such table: x\n",
       R"(Storage("no such table: x\n"))"},
      {DomainError::import_error("a\\b"), "Import error: a\\b", R"(Import("a\\b"))"},
      {DomainError::export_error("\x1b"), "Export error: \x1b", R"(Export("\u{1b}"))"},
      // C1 controls are escaped like C0 and DEL; other characters and
      // malformed bytes stay as they are.
      {DomainError::export_error("\u0085\u009f\u00a0\x7f\xff"),
       "Export error: \u0085\u009f\u00a0\x7f\xff", "Export(\"\\u{85}\\u{9f}\u00a0\\u{7f}\xff\")"},
      {DomainError::internal("boom"), "boom", "Internal(boom)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(DomainErrorTest, InternalCausesInAlternateForm) {
  // The causes show only when display is asked for its alternate form, which joins them after the
  // message in the given order with ": " between them.
  const auto error = DomainError::internal("send failed", {"connect", "refused"});
  EXPECT_EQ(error.display(), "send failed");
  EXPECT_EQ(error.display(true), "send failed: connect: refused");
}

}  // namespace
}  // namespace brevano::core
