/*
 * Splits a database URL into a path and typed open parameters, which Pool::open and
 * Connection::open then act on. Parsing stops at the first error, so a caller gets either a
 * complete result or a message quoting the whole URL.
 */
#include "storage/database_url.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "json/query.hpp"

namespace brevano::storage {

using core::DomainError;
using core::fail;

namespace {

DomainError invalid(std::string_view what, std::string_view url) {
  return DomainError::storage(fmt::format("{} in DATABASE_URL {}", what, url));
}

// Matches exactly, case included: "RO" is not "ro" and gives nullopt.
template <class T>
std::optional<T> value_of(std::string_view value,
                          std::initializer_list<std::pair<std::string_view, T>> table) {
  for (const auto& [text, parsed] : table) {
    if (text == value) return parsed;
  }
  return std::nullopt;
}

}  // namespace

core::Result<DatabaseUrl> parse_database_url(std::string_view url) {
  constexpr std::string_view scheme = "sqlite:";
  if (!url.starts_with(scheme)) {
    return fail(DomainError::storage("DATABASE_URL is not a sqlite URL: " + std::string(url)));
  }
  std::string_view rest = url.substr(scheme.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);
  std::string_view query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (rest.empty()) {
    return fail(DomainError::storage("DATABASE_URL names no database file: " + std::string(url)));
  }

  DatabaseUrl out;
  // Decoding comes after the split at "?", so an escaped one stays in the path: "a%3Fb.db" becomes
  // "a?b.db".
  out.path = rest == kMemoryPath ? std::string(kMemoryPath) : core::percent_decode(rest);
  auto& parameters = out.parameters;
  for (const auto& [key, value] : json::query_pairs(query)) {
    const auto unknown_value = [&] {
      return invalid(fmt::format("unknown value `{}` for `{}`", value, key), url);
    };
    if (key == "mode") {
      parameters.mode = value_of<OpenMode>(value, {{"ro", OpenMode::ReadOnly},
                                                   {"rw", OpenMode::ReadWrite},
                                                   {"rwc", OpenMode::ReadWriteCreate},
                                                   {"memory", OpenMode::Memory}});
      // An empty mode also means that none was given, so without this check an unknown value would
      // pass as an absent parameter.
      if (!parameters.mode) return fail(unknown_value());
    } else if (key == "cache") {
      parameters.cache = value_of<CacheMode>(
          value, {{"shared", CacheMode::Shared}, {"private", CacheMode::Private}});
      if (!parameters.cache) return fail(unknown_value());
    } else if (key == "immutable") {
      const auto immutable =
          value_of<bool>(value, {{"true", true}, {"1", true}, {"false", false}, {"0", false}});
      // Tests whether a value was found, not the value itself, so "false" and "0" are accepted.
      if (!immutable) return fail(unknown_value());
      parameters.immutable = *immutable;
    } else if (key == "vfs") {
      parameters.vfs = value;
    } else {
      return fail(invalid(fmt::format("unknown query parameter `{}`", key), url));
    }
  }
  return out;
}

bool is_memory_path(std::string_view path) {
  return path == kMemoryPath;
}

bool is_in_memory(std::string_view path, const OpenParameters& parameters) {
  // The mode counts as well as the path: "a.db" with mode=memory creates no file, and Pool::open
  // holds such a pool to one connection.
  return is_memory_path(path) || parameters.mode == OpenMode::Memory;
}

}  // namespace brevano::storage
