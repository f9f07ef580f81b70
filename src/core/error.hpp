// DomainError: the one error value that every rule, store operation and
// handler returns. The variant decides the API's answer; the payload of
// Validation and AccessDenied is a message key that reaches clients as is.
//
// Two texts exist: display() for people ("Not found: Relation with id '7'")
// and debug() for log lines and run notes (`NotFound { entity: "x", id: "y" }`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevano::core {

class DomainError {
 public:
  enum class Kind {
    NotFound,
    AlreadyExists,
    Validation,
    AuthFailed,
    AccessDenied,
    RateLimited,
    Storage,
    Import,
    Export,
    Internal,
  };

  static DomainError not_found(std::string entity, std::string id);
  static DomainError already_exists(std::string entity, std::string id);
  static DomainError validation(std::string key);
  static DomainError auth_failed(std::string text);
  static DomainError access_denied(std::string key);
  static DomainError rate_limited(std::string text);
  static DomainError storage(std::string text);
  static DomainError import_error(std::string text);
  static DomainError export_error(std::string text);
  // An internal failure: `message` is the wrapped error's own text, `causes`
  // its chain of causes, outermost first.
  static DomainError internal(std::string message, std::vector<std::string> causes = {});

  Kind kind() const { return kind_; }
  // The first payload: the entity for NotFound/AlreadyExists, the one text of
  // the other variants (the message of Internal).
  const std::string& text() const { return text_; }
  // The id of NotFound/AlreadyExists; empty otherwise.
  const std::string& id() const { return id_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // "Not found: {} with id '{}'" and the rest. `alternate` appends the causes
  // of an Internal error, each after ": ".
  std::string display(bool alternate = false) const;
  // `NotFound { entity: "x", id: "y" }`, `Validation("key")`, `Internal(msg)`.
  std::string debug() const;

  friend bool operator==(const DomainError&, const DomainError&) = default;

 private:
  DomainError(Kind kind, std::string text, std::string id = {},
              std::vector<std::string> causes = {})
      : kind_(kind), text_(std::move(text)), id_(std::move(id)), causes_(std::move(causes)) {}

  Kind kind_;
  std::string text_;
  std::string id_;
  std::vector<std::string> causes_;
};

// The variant's name as written in debug(): "NotFound", "Validation", ...
std::string_view kind_name(DomainError::Kind kind);

// A text written as a quoted literal: backslash before `"` and `\`, control
// characters as escapes (\n, \r, \t, \0, \u{1b}, and C1 like \u{85}).
std::string debug_quote(std::string_view text);

}  // namespace brevano::core
