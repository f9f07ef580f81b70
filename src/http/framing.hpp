// Request framing: the heads the server refuses with 400 before routing, so
// that nothing can be smuggled past a proxy in front that would read the
// message's length another way (RFC 9112, sections 3.2 and 6): a
// Transfer-Encoding other than one plain "chunked", Transfer-Encoding beside
// Content-Length, Transfer-Encoding in an HTTP/1.0 request, more than one
// Host field, and an HTTP/1.1 request without one. Pure; safe on any thread.
#pragma once

#include "http/headers.hpp"

namespace brevano::http {

// `version` as Beast gives it: 10 for HTTP/1.0, 11 for HTTP/1.1.
bool has_sound_framing(unsigned version, const Headers& headers);

}  // namespace brevano::http
