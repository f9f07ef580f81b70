// Fuzzes the record decoder and query strings on the records with the most
// shapes (nested records, lists, enumerations, dates, decimals, options):
// any input is refused with a classified, positioned failure, or decodes to
// a record that writes and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/catalog_json.hpp"
#include "dunning/dunning_json.hpp"
#include "invoicing/invoice_json.hpp"
#include "invoicing/recurring_json.hpp"
#include "json/query.hpp"

using namespace brevano;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void round_trip(std::string_view text) {
  const auto decoded = json::decode<T>(text);
  if (!decoded) {
    check(!decoded.error().message().empty());
    (void)decoded.error().text();
    return;
  }
  const auto written = json::to_json(*decoded);
  const auto again = json::decode<T>(written, json::EndMode::OnlyWhiteSpace);
  check(again.has_value());
  check(json::to_json(*again) == written);
}

struct Query {
  std::optional<std::string> company_id;
  std::optional<std::int64_t> limit;
  std::optional<std::uint64_t> top;
};

}  // namespace

template <>
struct brevano::json::QueryRecord<Query> {
  static inline const auto fields =
      std::tuple{query_field("company_id", &Query::company_id), query_field("limit", &Query::limit),
                 query_field("top", &Query::top)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<invoicing::Invoice>(text);
  round_trip<invoicing::RecurringTemplate>(text);
  round_trip<catalog::CatalogItem>(text);
  round_trip<catalog::Charge>(text);
  round_trip<dunning::DunningLevel>(text);
  (void)json::decode_query<Query>(text);
  return 0;
}
