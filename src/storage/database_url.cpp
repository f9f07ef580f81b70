#include "storage/database_url.hpp"

namespace brevano::storage {

using core::DomainError;
using core::fail;

core::Result<std::string> database_path_from_url(std::string_view url) {
  constexpr std::string_view scheme = "sqlite:";
  if (!url.starts_with(scheme)) {
    return fail(DomainError::storage("DATABASE_URL is not a sqlite URL: " + std::string(url)));
  }
  std::string_view rest = url.substr(scheme.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    rest = rest.substr(0, query);
  }
  if (rest.empty()) {
    return fail(DomainError::storage("DATABASE_URL names no database file: " + std::string(url)));
  }
  if (rest == kMemoryPath) return std::string(kMemoryPath);
  return std::string(rest);
}

bool is_memory_path(std::string_view path) {
  return path == kMemoryPath;
}

}  // namespace brevano::storage
