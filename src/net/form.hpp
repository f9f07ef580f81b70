// The application/x-www-form-urlencoded body of an outbound request: each
// name and value percent-encoded as HTML forms do (ASCII letters, digits and
// "*-._" kept, a space as "+", every other byte as %XX in capitals), pairs
// joined with "&" in the order given. Pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brevano::net {

using FormField = std::pair<std::string_view, std::string_view>;

std::string form_encode(std::span<const FormField> fields);

// One value encoded the same way, for a query string: the peer reads back
// exactly the text ("+" goes out as %2B, ":" as %3A).
std::string query_value(std::string_view text);

}  // namespace brevano::net
