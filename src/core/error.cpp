/*
 * Builds error values through one factory per kind and renders them as text. The factories fill
 * the same members: text_ takes the first payload, id_ is set by not_found and already_exists, and
 * causes_ by internal. display and debug then switch on kind_ to choose which members to print. A
 * new kind therefore needs a case in kind_name and display, and one in debug if its payload is
 * more than a single quoted text.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/text.hpp"

namespace brevano::core {

DomainError DomainError::not_found(std::string entity, std::string id) {
  return {Kind::NotFound, std::move(entity), std::move(id)};
}
DomainError DomainError::already_exists(std::string entity, std::string id) {
  return {Kind::AlreadyExists, std::move(entity), std::move(id)};
}
DomainError DomainError::validation(std::string key) {
  return {Kind::Validation, std::move(key)};
}
DomainError DomainError::auth_failed(std::string text) {
  return {Kind::AuthFailed, std::move(text)};
}
DomainError DomainError::access_denied(std::string key) {
  return {Kind::AccessDenied, std::move(key)};
}
DomainError DomainError::rate_limited(std::string text) {
  return {Kind::RateLimited, std::move(text)};
}
DomainError DomainError::storage(std::string text) {
  return {Kind::Storage, std::move(text)};
}
DomainError DomainError::import_error(std::string text) {
  return {Kind::Import, std::move(text)};
}
DomainError DomainError::export_error(std::string text) {
  return {Kind::Export, std::move(text)};
}
DomainError DomainError::internal(std::string message, std::vector<std::string> causes) {
  // The empty braces fill the id's place, so that the causes land in the fourth parameter.
  return {Kind::Internal, std::move(message), {}, std::move(causes)};
}

// The switch has no default, so compilers can warn when a new Kind has no case here.
std::string_view kind_name(DomainError::Kind kind) {
  switch (kind) {
    case DomainError::Kind::NotFound:
      return "NotFound";
    case DomainError::Kind::AlreadyExists:
      return "AlreadyExists";
    case DomainError::Kind::Validation:
      return "Validation";
    case DomainError::Kind::AuthFailed:
      return "AuthFailed";
    case DomainError::Kind::AccessDenied:
      return "AccessDenied";
    case DomainError::Kind::RateLimited:
      return "RateLimited";
    case DomainError::Kind::Storage:
      return "Storage";
    case DomainError::Kind::Import:
      return "Import";
    case DomainError::Kind::Export:
      return "Export";
    case DomainError::Kind::Internal:
      return "Internal";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast.
  return "Internal";
}

std::string DomainError::display(bool alternate) const {
  switch (kind_) {
    case Kind::NotFound:
      return fmt::format("Not found: {} with id '{}'", text_, id_);
    case Kind::AlreadyExists:
      return fmt::format("Already exists: {} with id '{}'", text_, id_);
    case Kind::Validation:
      return "Validation error: " + text_;
    case Kind::AuthFailed:
      return "Authentication failed: " + text_;
    case Kind::AccessDenied:
      return "Access denied: " + text_;
    case Kind::RateLimited:
      return "Too many requests: " + text_;
    case Kind::Storage:
      return "Storage error: " + text_;
    case Kind::Import:
      return "Import error: " + text_;
    case Kind::Export:
      return "Export error: " + text_;
    case Kind::Internal: {
      std::string out = text_;
      // With the message "a" and the causes "b" and "c" this gives "a: b: c"; without alternate
      // the causes are left out.
      if (alternate) {
        for (const auto& cause : causes_) out += ": " + cause;
      }
      return out;
    }
  }
  return text_;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    // Walking by code point rather than by byte lets the C1 range be recognised: U+0085 is the two
    // bytes C2 85 in UTF-8, and its second byte alone would say nothing.
    const auto [code_point, length] = next_code_point(text, at);
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The other control characters, C1 included, as escapes; a
        // malformed byte goes out as it came.
        if (code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          // Copies the original bytes instead of re-encoding the code point, which keeps them
          // unchanged.
          out += text.substr(at, length);
        }
    }
    at += length;
  }
  out += '"';
  return out;
}

// Payloads are quoted with debug_quote, except for Internal, whose message and causes go in raw
// and may span several lines.
std::string DomainError::debug() const {
  const auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::NotFound:
    case Kind::AlreadyExists:
      return fmt::format("{} {{ entity: {}, id: {} }}", name, debug_quote(text_), debug_quote(id_));
    case Kind::Internal: {
      // The wrapped error's diagnostic form: its message, then its causes.
      std::string inner = text_;
      // A single cause stands without a number; two or more are numbered from 0, as in "0: disk
      // full" and "1: write failed", each on its own indented line.
      if (causes_.size() == 1) {
        inner += "\n\nCaused by:\n    " + causes_.front();
      } else if (!causes_.empty()) {
        inner += "\n\nCaused by:";
        for (std::size_t i = 0; i < causes_.size(); ++i) {
          inner += fmt::format("\n    {}: {}", i, causes_[i]);
        }
      }
      return fmt::format("{}({})", name, inner);
    }
    default:
      return fmt::format("{}({})", name, debug_quote(text_));
  }
}

}  // namespace brevano::core
