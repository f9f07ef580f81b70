// Reminder texts: a company's own subject and body per level and customer
// segment, the built-in texts in four languages, the choice between them and
// the filling of {placeholders}. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/doc_lang.hpp"

namespace brevano::dunning {

struct DunningText {
  std::string company_id;
  std::int64_t level_ordinal = 0;
  // The relation segment the text is for; "*" holds for every segment.
  std::string segment;
  // Blank subject or body: the built-in one is used.
  std::string subject;
  std::string body;

  friend bool operator==(const DunningText&, const DunningText&) = default;
};

struct ReminderText {
  std::string subject;
  std::string body;

  friend bool operator==(const ReminderText&, const ReminderText&) = default;
};

// The built-in text: the subject carries the level name in parentheses and
// the literal placeholder {factuurnummer}.
ReminderText default_dunning_texts(core::DocLang lang, std::string_view level_name);

// The stored subject and body where not blank, the built-in ones otherwise.
ReminderText resolve_dunning_text(const std::optional<DunningText>& stored, core::DocLang lang,
                                  std::string_view level_name);

// Replaces every {name} found in `values` in one left-to-right pass; unknown
// names and an unclosed "{" stay as written, and values are not scanned again.
std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string, std::less<>>& values);

}  // namespace brevano::dunning
