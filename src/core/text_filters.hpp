// Text filters: pure text-to-text functions that clean identifiers typed by
// people (IBANs, VAT numbers, Chamber of Commerce numbers, prices) before
// they are checked, formatted or parsed. Used by the VAT-number check,
// Peppol sending, the SEPA direct-debit file, the catalogue import and the
// XML writers.
//
// Texts are UTF-8 and are handled character by character: a character is
// never split, and the characters a filter keeps are kept unchanged and in
// order (no case change, no normalisation). A malformed byte counts as one
// character that is no white space, no digit and no letter. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevano::core {

// Drops every Unicode White_Space character (U+00A0 and U+202F included,
// the zero-width space U+200B not).
std::string strip_whitespace(std::string_view text);
// Drops every White_Space character and every full stop; other punctuation
// stays.
std::string strip_whitespace_and_dots(std::string_view text);
// Keeps only the ASCII digits 0-9.
std::string digits_only(std::string_view text);
// Keeps only the ASCII letters and digits.
std::string alphanumeric_only(std::string_view text);
// The first `n` characters; the whole text when it has fewer.
std::string first_chars(std::string_view text, std::size_t n);
// Everything after the first `n` characters; empty when it has n or fewer.
std::string chars_after(std::string_view text, std::size_t n);
// Drops what XML 1.0 does not allow in a document: the control characters
// other than tab, LF and CR, U+FFFE and U+FFFF (and malformed bytes), so the
// XML writers' output is always well-formed. Run before escaping.
std::string drop_xml_forbidden(std::string_view text);

}  // namespace brevano::core
