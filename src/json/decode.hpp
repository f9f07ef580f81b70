// Typed reading and writing: values, enumerations and records.
//
// A record is described once, next to its type, and then reads from the
// object form and the array form and writes itself:
//
//   template <> struct json::Record<LoginBody> {
//     static constexpr std::string_view name = "LoginBody";
//     static inline const auto fields = std::tuple{
//         json::required("username", &LoginBody::username),
//         json::required("password", &LoginBody::password),
//     };
//   };
//
// Fields are listed in declared order (the order of the array form). Their
// presence rules:
//   required(key, &T::m)           must be given (object) / reached (array)
//   nullable(key, &T::m)           std::optional; null or absent is none, but
//                                  the array form must reach it
//   optional(key, &T::m)           std::optional; null, absent or past the end
//                                  of the array is none
//   defaulted(key, &T::m[, v])     absent or past the end gives v (or the
//                                  empty value of its type); null is refused
// The kind of a field follows from its C++ type: std::string (text),
// std::int64_t (integer), bool, core::Decimal, core::Date, json::Value (any
// JSON), std::optional<X>, std::vector<X> (list), an enumeration with an
// Enum<E> description, or another described record.
//
// An enumeration is described by its table of (value, text) pairs in
// variant order, the one its to_text and from_text use (core/enum_texts.hpp):
//
//   template <> struct json::Enum<ChargeKind> {
//     static constexpr const auto& variants = catalog::kChargeKindTexts;
//   };
//
// decode<T>(text) reads a whole text; to_json(value) writes one. Written
// records hold every field, a none as null, with the keys in ascending byte
// order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace brevano::json {

// --- descriptions ---------------------------------------------------------

template <class E>
struct Enum;

template <class E>
concept Enumerated = requires {
  Enum<E>::variants;
};

template <class T>
struct Record;

template <class T>
concept Described = requires {
  Record<T>::name;
  Record<T>::fields;
};

enum class Presence { Required, Nullable, Optional, Default };

template <class C, class M, Presence P, class D = std::monostate>
struct Field {
  using Member = M;
  static constexpr Presence presence = P;
  std::string_view key;
  M C::*member;
  D fallback{};
};

template <class C, class M>
constexpr Field<C, M, Presence::Required> required(std::string_view key, M C::*member) {
  return {key, member};
}
template <class C, class M>
constexpr Field<C, std::optional<M>, Presence::Nullable> nullable(std::string_view key,
                                                                  std::optional<M> C::*member) {
  return {key, member};
}
template <class C, class M>
constexpr Field<C, std::optional<M>, Presence::Optional> optional(std::string_view key,
                                                                  std::optional<M> C::*member) {
  return {key, member};
}
template <class C, class M>
constexpr Field<C, M, Presence::Default> defaulted(std::string_view key, M C::*member) {
  return {key, member};
}
template <class C, class M, class D>
constexpr Field<C, M, Presence::Default, D> defaulted(std::string_view key, M C::*member,
                                                      D fallback) {
  return {key, member, std::move(fallback)};
}

// --- enumerations ---------------------------------------------------------

// Text comparison on the hot path (keys, variant texts): a plain loop beats
// a call to memcmp for these short texts.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_list(const std::string_view* texts, std::size_t count);

template <Enumerated E>
constexpr std::string_view enum_text(E value) {
  for (const auto& [variant, text] : Enum<E>::variants) {
    if (variant == value) return text;
  }
  return {};
}

template <Enumerated E>
std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [variant, name] : Enum<E>::variants) {
    if (same_key(name, text)) return variant;
  }
  return std::nullopt;
}

template <Enumerated E>
std::string enum_expected() {
  constexpr auto& variants = Enum<E>::variants;
  std::string_view texts[std::size(variants)];
  for (std::size_t i = 0; i < std::size(variants); ++i) texts[i] = variants[i].second;
  return expected_list(texts, std::size(variants));
}

// "unknown variant `x`, expected ..." as the content failure of an
// enumeration that is matched outside the JSON reader.
template <Enumerated E>
std::string unknown_variant_message(std::string_view text) {
  return fmt::format("unknown variant `{}`, expected {}", text, enum_expected<E>());
}

// --- value kinds ------------------------------------------------------------

bool read_text(Reader& r, std::string& out);
bool read_i64(Reader& r, std::int64_t& out);
bool read_bool(Reader& r, bool& out);
bool read_decimal(Reader& r, core::Decimal& out);
bool read_date(Reader& r, core::Date& out);

// Reads year-month-day leniently (one- or two-digit month and day, white
// space around the numbers). nullptr on success, else the failure text.
const char* parse_date(std::string_view text, core::Date& out);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
bool read(Reader& r, T& out);
template <class T>
void write(Writer& w, const T& value);

namespace detail {

template <class T>
using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<Fields<T>>;

template <Described T>
std::string struct_name() {
  return fmt::format("struct {}", Record<T>::name);
}

template <Described T>
std::string length_text() {
  constexpr auto n = field_count<T>;
  return fmt::format("struct {} with {} element{}", Record<T>::name, n, n == 1 ? "" : "s");
}

template <class T, class F>
void apply_absent(T& out, const F& field) {
  using M = typename F::Member;
  if constexpr (F::presence == Presence::Default) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.fallback)>, std::monostate>) {
      out.*field.member = M{};
    } else {
      out.*field.member = M(field.fallback);
    }
  } else {
    out.*field.member = M{};
  }
}

enum class MemberResult { Unknown, Read, Failed };

template <class T, std::size_t... Is>
MemberResult read_member(Reader& r, T& out, std::string_view key, std::uint64_t& seen,
                         std::index_sequence<Is...>) {
  const auto& fields = Record<T>::fields;
  MemberResult result = MemberResult::Unknown;
  (void)((same_key(std::get<Is>(fields).key, key)
              ? (
                    result =
                        [&] {
                          constexpr std::uint64_t bit = std::uint64_t{1} << Is;
                          if ((seen & bit) != 0) {
                            r.fail_record_in_object(fmt::format("duplicate field `{}`", key));
                            return MemberResult::Failed;
                          }
                          seen |= bit;
                          const auto span = r.last_key_span();
                          // A missing colon belongs to the object: the key
                          // joins the path only when its value fails.
                          if (!r.object_colon()) return MemberResult::Failed;
                          if (!read(r, out.*(std::get<Is>(fields).member))) {
                            r.error().add_outer({PathSegment::Kind::Key, r.key_text(span), 0});
                            return MemberResult::Failed;
                          }
                          return MemberResult::Read;
                        }(),
                    true)
              : false) ||
         ...);
  return result;
}

template <class T, std::size_t... Is>
bool settle_absent(Reader& r, T& out, std::uint64_t seen, std::index_sequence<Is...>) {
  const auto& fields = Record<T>::fields;
  return ([&] {
    const auto& field = std::get<Is>(fields);
    if ((seen & (std::uint64_t{1} << Is)) != 0) return true;
    if constexpr (std::remove_cvref_t<decltype(field)>::presence == Presence::Required) {
      return r.fail_record_in_object(fmt::format("missing field `{}`", field.key));
    } else {
      apply_absent(out, field);
      return true;
    }
  }() && ...);
}

template <Described T>
bool read_object_form(Reader& r, T& out) {
  constexpr auto indices = std::make_index_sequence<field_count<T>>{};
  static_assert(field_count<T> <= 64, "a record has at most 64 fields");
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    std::string_view key;
    const auto next = r.next_key(first, key);
    if (next == Reader::Next::End) break;
    if (next == Reader::Next::Fail) {
      r.error().add_outer({PathSegment::Kind::Unknown, {}, 0});
      return false;
    }
    const auto result = read_member(r, out, key, seen, indices);
    if (result == MemberResult::Failed) return false;
    if (result == MemberResult::Unknown) {
      // Keys the record does not name are skipped, without nesting levels.
      const auto span = r.last_key_span();
      if (!r.object_colon()) return false;
      if (!r.skip_value()) {
        r.error().add_outer({PathSegment::Kind::Key, r.key_text(span), 0});
        return false;
      }
    }
  }
  return settle_absent(r, out, seen, indices);
}

template <class T, std::size_t... Is>
bool read_array_form(Reader& r, T& out, std::index_sequence<Is...>) {
  const auto& fields = Record<T>::fields;
  bool first = true;
  bool ended = false;
  return ([&] {
    const auto& field = std::get<Is>(fields);
    if (!ended) {
      const auto next = r.next_element(first);
      if (next == Reader::Next::Item) {
        if (read(r, out.*field.member)) return true;
        r.error().add_outer({PathSegment::Kind::Index, {}, Is});
        return false;
      }
      if (next == Reader::Next::Fail) {
        r.error().add_outer({PathSegment::Kind::Index, {}, Is});
        return false;
      }
      ended = true;
    }
    constexpr auto presence = std::remove_cvref_t<decltype(field)>::presence;
    if constexpr (presence == Presence::Required || presence == Presence::Nullable) {
      return r.fail_record_in_array(
          fmt::format("invalid length {}, expected {}", Is, length_text<T>()));
    } else {
      apply_absent(out, field);
      return true;
    }
  }() && ...);
}

template <Described T>
bool read_record(Reader& r, T& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (!r.enter() || !read_object_form(r, out)) return false;
    r.leave();
    return r.end_object();
  }
  if (c == '[') {
    if (!r.enter() || !read_array_form(r, out, std::make_index_sequence<field_count<T>>{})) {
      return false;
    }
    r.leave();
    return r.end_array();
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type(struct_name<T>());
}

template <Enumerated E>
bool match_variant(Reader& r, std::string_view text, E& out) {
  if (const auto variant = enum_from_text<E>(text)) {
    out = *variant;
    return true;
  }
  return r.fail_data(unknown_variant_message<E>(text));
}

template <Enumerated E>
bool read_enum(Reader& r, E& out) {
  const int c = r.peek_ws();
  if (c == '"') {
    r.bump();
    std::string_view text;
    return r.read_string(text) && match_variant(r, text, out);
  }
  if (c == '{') {
    // The object form: {"variant": null}.
    if (!r.enter()) return false;
    const int k = r.peek_ws();
    if (k < 0) return r.fail_peek("EOF while parsing an object");
    if (k == '}') return r.fail_peek("expected value");
    if (k != '"') return r.fail_peek("key must be a string");
    r.bump();
    std::string_view text;
    if (!r.read_string(text) || !match_variant(r, text, out)) return false;
    const std::string_view variant = enum_text(out);
    if (!r.object_colon()) return false;
    const int v = r.peek_ws();
    bool ok;
    if (v < 0) {
      ok = r.fail_peek("EOF while parsing a value");
    } else if (v == 'n') {
      r.bump();
      ok = r.parse_ident("ull");
    } else {
      ok = r.invalid_type("unit");
    }
    if (!ok) {
      r.error().add_outer({PathSegment::Kind::Variant, std::string(variant), 0});
      return false;
    }
    r.leave();
    const int e = r.peek_ws();
    if (e == '}') {
      r.bump();
      return true;
    }
    if (e < 0) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("expected value");
}

template <class T>
bool read_list(Reader& r, std::vector<T>& out) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  out.clear();
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    const auto next = r.next_element(first);
    if (next == Reader::Next::End) break;
    if (next == Reader::Next::Fail || !read(r, out.emplace_back())) {
      r.error().add_outer({PathSegment::Kind::Index, {}, i});
      return false;
    }
  }
  r.leave();
  return r.end_array();
}

template <class T, std::size_t I>
void write_field(Writer& w, const T& value) {
  write(w, value.*(std::get<I>(Record<T>::fields).member));
}

// How a record is written: its fields in ascending byte order of their keys,
// each key already in JSON form with its colon.
template <Described T>
struct RecordWriter {
  struct Entry {
    std::string key_json;
    void (*write)(Writer&, const T&);
  };

  static const std::array<Entry, field_count<T>>& entries() {
    static const auto table = [] {
      std::array<Entry, field_count<T>> out{};
      std::array<std::string_view, field_count<T>> keys{};
      [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        ((keys[Is] = std::get<Is>(Record<T>::fields).key, out[Is].write = &write_field<T, Is>),
         ...);
      }
      (std::make_index_sequence<field_count<T>>{});
      for (std::size_t i = 0; i < out.size(); ++i) {
        append_string(out[i].key_json, keys[i]);
        out[i].key_json += ':';
      }
      std::array<std::size_t, field_count<T>> order{};
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
      std::array<Entry, field_count<T>> sorted{};
      for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = out[order[i]];
      return sorted;
    }();
    return table;
  }
};

template <Described T>
void write_record(Writer& w, const T& value) {
  // The keys come sorted already, so the object needs no sorting of its own.
  w.begin_object(KeyOrder::AsWritten);
  for (const auto& entry : RecordWriter<T>::entries()) {
    w.key_json(entry.key_json);
    entry.write(w, value);
  }
  w.end_object();
}

}  // namespace detail

// Reads one value of type T at the reader's cursor.
template <class T>
bool read(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_text(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(r, out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(r, out);
  } else if constexpr (std::is_same_v<T, core::Decimal>) {
    return read_decimal(r, out);
  } else if constexpr (std::is_same_v<T, core::Date>) {
    return read_date(r, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return read_json_value(r, out);
  } else if constexpr (is_optional<T>::value) {
    if (r.peek_ws() == 'n') {
      r.bump();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    return read(r, out.emplace());
  } else if constexpr (is_vector<T>::value) {
    return detail::read_list(r, out);
  } else if constexpr (Enumerated<T>) {
    return detail::read_enum(r, out);
  } else if constexpr (Described<T>) {
    return detail::read_record(r, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this type");
  }
}

// Writes one value of type T.
template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, core::Decimal>) {
    w.string(value.to_string());
  } else if constexpr (std::is_same_v<T, core::Date>) {
    w.string(value.to_string());
  } else if constexpr (std::is_same_v<T, Value>) {
    write_json_value(w, value);
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : value) write(w, item);
    w.end_array();
  } else if constexpr (Enumerated<T>) {
    w.string(enum_text(value));
  } else if constexpr (Described<T>) {
    detail::write_record(w, value);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this type");
  }
}

// Reads a whole text as T. EndMode::FirstValue is the request-body rule.
template <class T>
Expected<T> decode(std::string_view text, EndMode mode = EndMode::FirstValue) {
  Reader reader(text);
  T value{};
  if (!read(reader, value) || !reader.finish(mode)) return std::unexpected(reader.take_error());
  return value;
}

// Compact JSON text of `value`.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  Writer writer(out);
  write(writer, value);
  return out;
}

// Appends the JSON text of `value` to `out`.
template <class T>
void append_json(std::string& out, const T& value) {
  Writer writer(out);
  write(writer, value);
}

}  // namespace brevano::json
