// The standard reason phrases of HTTP status codes, for log lines that name
// a peer's answer ("409 Conflict"). The phrase comes from this table, never
// from the peer's own status line, so a peer cannot put text of its choosing
// there. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace brevano::net {

// "Conflict" for 409; empty for a code without a registered phrase.
std::string_view reason_phrase(int status);

// The code and its phrase ("422 Unprocessable Entity"); the code alone when
// it has no phrase.
std::string status_text(int status);

}  // namespace brevano::net
