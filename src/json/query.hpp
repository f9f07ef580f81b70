// Query strings: the pairs after "?" read into a query record.
//
// The text is split at every "&" (empty pieces skipped) and each piece at its
// first "=" (a piece without one is a key with the empty value); keys and
// values are form-decoded: "+" is a space, "%" and two hexadecimal digits the
// byte they name (any other "%" stays), invalid UTF-8 becomes U+FFFD. Pairs
// are matched in order, byte for byte; unknown keys are skipped, a repeated
// key fails before its value is looked at, and the first failure ends the
// decoding.
//
// A query record is described like a body record:
//
//   template <> struct json::QueryRecord<AuditQuery> {
//     static inline const auto fields = std::tuple{
//         json::query_field("company_id", &AuditQuery::company_id),
//         json::query_field("limit", &AuditQuery::limit)};
//   };
//
// A field's kind follows from its member: std::optional<std::string>
// (optional text), std::string (required text), std::optional<std::int64_t>
// or std::optional<std::uint64_t> (optional integers).
//
// decode_query gives the record or the failure message without the
// "Failed to deserialize query string: " that the HTTP layer puts before it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brevano::json {

// Form decoding of one key or value.
std::string form_decode(std::string_view text);
// The decoded pairs of a query text, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
// The part of a request target after its first "?", empty without one.
std::string_view query_of_target(std::string_view target);

// Whole-text integers: an optional sign ("+" only for the unsigned kind) and
// one or more digits. The failure texts are those of the query refusal.
std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text);
std::expected<std::uint64_t, std::string> parse_query_u64(std::string_view text);

template <class T>
struct QueryRecord;

template <class C, class M>
struct QueryField {
  std::string_view key;
  M C::*member;
};

template <class C, class M>
constexpr QueryField<C, M> query_field(std::string_view key, M C::*member) {
  return {key, member};
}

namespace detail {

template <class M>
std::expected<void, std::string> convert_query_value(M& out, std::string&& value) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    out = std::move(value);
    return {};
  } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
    auto parsed = parse_query_i64(value);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out = *parsed;
    return {};
  } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
    auto parsed = parse_query_u64(value);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out = *parsed;
    return {};
  } else {
    static_assert(sizeof(M) == 0, "no query kind for this member type");
  }
}

}  // namespace detail

namespace detail {

template <class T, std::size_t... Is>
std::optional<std::string> take_query_pair(T& out, const std::string& key, std::string&& value,
                                           std::uint64_t& seen, std::index_sequence<Is...>) {
  const auto& fields = QueryRecord<T>::fields;
  std::optional<std::string> failure;
  const auto take = [&](auto index, const auto& field) {
    constexpr std::uint64_t bit = std::uint64_t{1} << decltype(index)::value;
    if ((seen & bit) != 0) {
      failure = fmt::format("duplicate field `{}`", key);
      return;
    }
    seen |= bit;
    auto converted = convert_query_value(out.*field.member, std::move(value));
    if (!converted) failure = std::move(converted.error());
  };
  (void)((std::get<Is>(fields).key == key
              ? (take(std::integral_constant<std::size_t, Is>{}, std::get<Is>(fields)), true)
              : false) ||
         ...);
  return failure;
}

template <class T, std::size_t... Is>
std::optional<std::string> first_missing(const T& out, std::uint64_t seen,
                                         std::index_sequence<Is...>) {
  const auto& fields = QueryRecord<T>::fields;
  std::optional<std::string> missing;
  const auto check = [&](std::size_t index, const auto& field) {
    using M = std::remove_cvref_t<decltype(out.*field.member)>;
    if constexpr (std::is_same_v<M, std::string>) {
      if ((seen & (std::uint64_t{1} << index)) == 0) {
        missing = fmt::format("missing field `{}`", field.key);
        return false;
      }
    }
    return true;
  };
  (void)(check(Is, std::get<Is>(fields)) && ...);
  return missing;
}

}  // namespace detail

template <class T>
std::expected<T, std::string> decode_query(std::string_view query) {
  constexpr std::size_t n =
      std::tuple_size_v<std::remove_cvref_t<decltype(QueryRecord<T>::fields)>>;
  static_assert(n <= 64, "a query record has at most 64 keys");
  constexpr auto indices = std::make_index_sequence<n>{};
  T out{};
  std::uint64_t seen = 0;
  for (auto& [key, value] : query_pairs(query)) {
    if (auto failure = detail::take_query_pair(out, key, std::move(value), seen, indices)) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (auto missing = detail::first_missing(out, seen, indices)) {
    return std::unexpected(std::move(*missing));
  }
  return out;
}

}  // namespace brevano::json
