// Building URLs from outside text. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace brevano::core {

// `text` as one path segment (RFC 3986): the unreserved characters, the
// sub-delimiters, ":" and "@" stay; every other byte, "/", "?", "#", "%"
// and the bytes of non-ASCII characters included, becomes "%" and two
// upper-case hexadecimal digits.
std::string encode_path_segment(std::string_view text);

}  // namespace brevano::core
