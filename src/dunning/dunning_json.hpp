// The JSON form of reminder levels and reminder texts: bodies of the dunning
// endpoints and the elements of their lists. Unlike most amounts, the fixed
// costs and the interest rate are decimals, parsed while reading.
#pragma once

#include <string_view>
#include <tuple>

#include "dunning/dunning_level.hpp"
#include "dunning/dunning_text.hpp"
#include "json/decode.hpp"

namespace brevano::json {

template <>
struct Enum<dunning::CostMode> {
  static constexpr const auto& variants = dunning::kCostModeTexts;
};

template <>
struct Record<dunning::DunningLevel> {
  using R = dunning::DunningLevel;
  static constexpr std::string_view name = "DunningLevel";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      defaulted("id", &R::id),
      required("ordinal", &R::ordinal),
      required("name", &R::name),
      required("days_after_due", &R::days_after_due),
      defaulted("cost_mode", &R::cost_mode, dunning::CostMode::None),
      defaulted("fixed_amount", &R::fixed_amount),
      defaulted("include_interest", &R::include_interest, false),
      defaulted("interest_rate", &R::interest_rate),
      defaulted("active", &R::active, true),
  };
};

template <>
struct Record<dunning::DunningText> {
  using R = dunning::DunningText;
  static constexpr std::string_view name = "DunningText";
  static inline const auto fields = std::tuple{
      defaulted("company_id", &R::company_id),
      required("level_ordinal", &R::level_ordinal),
      required("segment", &R::segment),
      required("subject", &R::subject),
      required("body", &R::body),
  };
};

}  // namespace brevano::json
