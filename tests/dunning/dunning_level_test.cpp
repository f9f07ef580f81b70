// The choice of the reminder level due next for a document.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dunning/dunning_level.hpp"

namespace brevano::dunning {
namespace {

// Sets just the fields these cases vary; the others keep the defaults of DunningLevel.
DunningLevel level(std::string id, std::int64_t ordinal, std::int64_t days, bool active = true) {
  DunningLevel l;
  l.id = std::move(id);
  l.ordinal = ordinal;
  l.days_after_due = days;
  l.active = active;
  return l;
}

TEST(NextDueLevel, LowestQualifyingLevelAboveTheLastSent) {
  const std::vector<DunningLevel> defaults = {level("1", 1, 7), level("2", 2, 21),
                                              level("3", 3, 35)};
  auto without_two = defaults;
  without_two[1].active = false;
  // Two levels share ordinal 1. The first in the list is chosen, and once ordinal 1 has been sent
  // "b" is passed over too, because the next level needs a strictly higher ordinal.
  const std::vector<DunningLevel> shared = {level("a", 1, 0), level("b", 1, 0), level("c", 2, 0)};
  const std::vector<DunningLevel> zero_days = {level("z", 1, 0)};
  struct Case {
    const std::vector<DunningLevel>* levels;
    std::int64_t last;
    std::int64_t days;
    std::optional<std::string> id;
  };
  // The day limit is inclusive: 7 days late reaches level 1, 6 does not. With 40 days late and
  // nothing sent, level 1 still comes first although all three qualify, so no step is skipped
  // unless it is inactive.
  const std::vector<Case> cases = {
      {&defaults, 0, 40, "1"},
      {&defaults, 1, 40, "2"},
      {&defaults, 2, 40, "3"},
      {&defaults, 3, 40, std::nullopt},
      {&defaults, 0, 5, std::nullopt},
      {&defaults, 0, 7, "1"},
      {&defaults, 0, 6, std::nullopt},
      {&defaults, 1, 10, std::nullopt},
      {&without_two, 1, 40, "3"},
      {&shared, 0, 0, "a"},
      {&shared, 1, 0, "c"},
      {&zero_days, 0, 0, "z"},
      {&zero_days, 0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = next_due_level(*c.levels, c.last, c.days);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.id)
        << "last " << c.last << ", days " << c.days;
  }
}

}  // namespace
}  // namespace brevano::dunning
