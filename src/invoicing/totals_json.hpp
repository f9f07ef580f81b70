// The written form of a document's totals: the three amounts as decimal
// text and one entry per VAT treatment. Written only, never read.
#pragma once

#include <string_view>
#include <tuple>

#include "invoicing/invoice_json.hpp"
#include "invoicing/totals.hpp"

namespace brevano::json {

template <>
struct Record<invoicing::TreatmentTotal> {
  using R = invoicing::TreatmentTotal;
  static constexpr std::string_view name = "TreatmentTotal";
  static inline const auto fields = std::tuple{
      required("treatment", &R::treatment),
      required("net", &R::net),
      required("vat", &R::vat),
  };
};

template <>
struct Record<invoicing::Totals> {
  using R = invoicing::Totals;
  static constexpr std::string_view name = "Totals";
  static inline const auto fields = std::tuple{
      required("net", &R::net),
      required("vat", &R::vat),
      required("gross", &R::gross),
      required("by_treatment", &R::by_treatment),
  };
};

}  // namespace brevano::json
