// Query strings: splitting, form decoding, matching and the failure texts.
#include <gtest/gtest.h>

#include "json/query.hpp"

namespace brevano::json {
namespace {

// `company_id` and `limit` are optional so that a missing key stays apart from an empty value: no
// `company_id` gives nullopt, while `company_id=` gives an empty string.
struct AuditQuery {
  std::optional<std::string> company_id;
  std::optional<std::int64_t> limit;
};
struct TopQuery {
  std::optional<std::string> company_id;
  std::optional<std::uint64_t> limit;
};
struct BatchQuery {
  std::string register_name;
  std::optional<std::string> business_day;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because C++ wants them in a namespace
// that encloses the primary template. The record types above are still visible here.
template <>
struct QueryRecord<AuditQuery> {
  static inline const auto fields = std::tuple{query_field("company_id", &AuditQuery::company_id),
                                               query_field("limit", &AuditQuery::limit)};
};
template <>
struct QueryRecord<TopQuery> {
  static inline const auto fields = std::tuple{query_field("company_id", &TopQuery::company_id),
                                               query_field("limit", &TopQuery::limit)};
};
template <>
struct QueryRecord<BatchQuery> {
  // `register` is a C++ keyword, so the member needs another name than the key. Failure texts
  // quote the key.
  static inline const auto fields =
      std::tuple{query_field("register", &BatchQuery::register_name),
                 query_field("business_day", &BatchQuery::business_day)};
};

namespace {

// An empty `failure` means the query must decode, and the two optionals are then compared.
// Otherwise they are not looked at, so failing rows leave them as `{}`.
struct AuditCase {
  std::string query;
  std::optional<std::string> company_id;
  std::optional<std::int64_t> limit;
  std::string failure;
};

class AuditQueryDecoding : public ::testing::TestWithParam<AuditCase> {};

TEST_P(AuditQueryDecoding, GivesTheRecordOrTheMessage) {
  const auto& c = GetParam();
  const auto decoded = decode_query<AuditQuery>(c.query);
  if (!c.failure.empty()) {
    ASSERT_FALSE(decoded.has_value()) << c.query;
    EXPECT_EQ(decoded.error(), c.failure) << c.query;
    return;
  }
  ASSERT_TRUE(decoded.has_value()) << c.query << ": " << decoded.error();
  EXPECT_EQ(decoded->company_id, c.company_id) << c.query;
  EXPECT_EQ(decoded->limit, c.limit) << c.query;
}

// Splitting at `&` comes before decoding: in `&&company_id=a%26b+c&&` the empty pieces are
// skipped, then `%26` becomes `&` and `+` a space. So `limit=+50` reaches the number as a space
// and 50 and fails, while `limit=%2B50` gives 50. Pieces are taken left to right:
// `limit=5&limit=abc` fails on the repeated key, but `limit=abc&limit=5` fails on the number
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, AuditQueryDecoding,
    ::testing::Values(
        AuditCase{"", std::nullopt, std::nullopt, ""},
        AuditCase{"company_id=", "", std::nullopt, ""},
        AuditCase{"company_id", "", std::nullopt, ""},
        AuditCase{"company_id=%20", " ", std::nullopt, ""},
        AuditCase{"&&company_id=a%26b+c&&", "a&b c", std::nullopt, ""},
        AuditCase{"company_id=%ZZ", "%ZZ", std::nullopt, ""},
        AuditCase{"company_id=%4", "%4", std::nullopt, ""},
        AuditCase{"company_id=%FF", "\xEF\xBF\xBD", std::nullopt, ""},
        AuditCase{"company_id=a=b", "a=b", std::nullopt, ""},
        AuditCase{"Company_ID=acme&page=2", std::nullopt, std::nullopt, ""},
        AuditCase{"company_id=acme&company_id=acme", {}, {}, "duplicate field `company_id`"},
        AuditCase{"company_id=&company_id=x", {}, {}, "duplicate field `company_id`"},
        AuditCase{"limit=50", std::nullopt, 50, ""}, AuditCase{"limit=%2B50", std::nullopt, 50, ""},
        AuditCase{"limit=-5", std::nullopt, -5, ""},
        AuditCase{"limit=-9223372036854775808", std::nullopt, INT64_MIN, ""},
        AuditCase{"limit=+50", {}, {}, "invalid digit found in string"},
        AuditCase{"limit=%2050", {}, {}, "invalid digit found in string"},
        AuditCase{"limit=abc", {}, {}, "invalid digit found in string"},
        AuditCase{"limit=-", {}, {}, "invalid digit found in string"},
        AuditCase{"limit=", {}, {}, "cannot parse integer from empty string"},
        AuditCase{"limit=9223372036854775808", {}, {}, "number too large to fit in target type"},
        AuditCase{"limit=-9223372036854775809", {}, {}, "number too small to fit in target type"},
        AuditCase{"limit=5&limit=abc", {}, {}, "duplicate field `limit`"},
        AuditCase{"limit=abc&limit=5", {}, {}, "invalid digit found in string"}));

// With an unsigned target the minus sign is itself a bad digit, so `-5` does not get the too-small
// text. The upper bound is 2^64 - 1, and one more overflows.
TEST(QueryDecoding, UnsignedAndRequiredKinds) {
  EXPECT_EQ(decode_query<TopQuery>("limit=-5").error(), "invalid digit found in string");
  EXPECT_EQ(decode_query<TopQuery>("limit=18446744073709551616").error(),
            "number too large to fit in target type");
  EXPECT_EQ(decode_query<TopQuery>("limit=18446744073709551615")->limit, 18446744073709551615ull);
  EXPECT_EQ(decode_query<BatchQuery>("business_day=x").error(), "missing field `register`");
  // Presence is what counts for a required key: an empty value satisfies it.
  EXPECT_EQ(decode_query<BatchQuery>("register=")->register_name, "");
}

TEST(QueryDecoding, FindsTheQueryTextOfATarget) {
  // The first `?` splits the target; the second belongs to the value. A target without one gives
  // an empty text, which decodes as a query with no keys.
  EXPECT_EQ(query_of_target("/api/v1/x?a=1?b"), "a=1?b");
  EXPECT_EQ(query_of_target("/api/v1/x"), "");
}

}  // namespace
}  // namespace brevano::json
