/*
 * Checks how a log filter text is split into directives and which level a target then gets. Each
 * table row parses one text and, if it is valid, asks the filter for the level of several targets.
 */
#include "web/logging.hpp"

#include <gtest/gtest.h>

namespace brevano::web {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, ParsesDirectives) {
  struct Case {
    std::string text;
    bool valid;
    // Levels expected for these targets when valid.
    std::vector<std::pair<std::string, level_enum>> levels;
  };
  // A directive also covers targets nested below its own, and the longest match wins:
  // brevano_api::ledger takes trace from its own directive, while brevano_api::invoices falls back
  // to the warn of brevano_api. When a target is given twice, the later level holds.
  const Case cases[] = {
      {"info", true, {{"brevano", level_enum::info}, {"brevano_api::ledger", level_enum::info}}},
      {"WARN", true, {{"brevano", level_enum::warn}}},
      {"error", true, {{"brevano", level_enum::err}}},
      {"off", true, {{"brevano", level_enum::off}}},
      {"warn,brevano_api=debug",
       true,
       {{"brevano", level_enum::warn},
        {"brevano_api", level_enum::debug},
        {"brevano_api::ledger", level_enum::debug}}},
      {"info,brevano_api=warn,brevano_api::ledger=trace",
       true,
       {{"brevano_api::ledger", level_enum::trace},
        {"brevano_api::invoices", level_enum::warn},
        {"brevano", level_enum::info}}},
      // Without a bare level, other targets are off; a bare target means all.
      {"brevano", true, {{"brevano", level_enum::trace}, {"other", level_enum::off}}},
      {"brevano=info,brevano=error", true, {{"brevano", level_enum::err}}},
      {"", false, {}},
      {"brevano=info=warn", false, {}},
      {"brevano=loud", false, {}},
      {"=info", false, {}},
      {"bre vano=info", false, {}},
  };
  for (const auto& c : cases) {
    const auto filter = LogFilter::parse(c.text);
    ASSERT_EQ(filter.has_value(), c.valid) << "'" << c.text << "'";
    // A row that is rightly refused has no filter to ask for levels.
    if (!filter) continue;
    for (const auto& [target, level] : c.levels) {
      EXPECT_EQ(filter->level_for(target), level) << c.text << " / " << target;
    }
  }
  EXPECT_EQ(LogFilter::fallback().level_for("brevano"), level_enum::info);
  // The lowest threshold of all directives counts, even when it applies to a single target.
  EXPECT_EQ(LogFilter::parse("warn,x=debug")->most_verbose(), level_enum::debug);
}

}  // namespace
}  // namespace brevano::web
