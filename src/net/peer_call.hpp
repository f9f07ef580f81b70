// One exchange with a peer service (the document engine, the ledger) made
// within a request, and the one way its failures are told to the client and
// the log:
// - no answer (unusable URL or header, refused connection, failed TLS,
//   time-out or a transfer broken before the answer's head): Validation "<area>.unreachable" and
//   the WARN line "<peer> onbereikbaar (<url>): <client error>";
// - a status outside 200..299: Validation "<area>.failed" and the WARN line
//   "<peer> <operation> gaf <code> <standard phrase>: <answer text>" (the
//   text empty when the body could not be read);
// - a success whose body could not be read whole (cut off, over the
//   client's cap, timed out): Validation "<area>.failed:<client error>",
//   nothing logged.
// The client's error texts name at most host and port, and headers are
// never logged, so tokens stay out of the log.
//
// Every call builds its own client; safe on any thread. The call waits for
// the peer (at most the options' time-outs), so servers run its callers on
// their peer lane.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace brevano::net {

// The base URL with every trailing "/" removed, then `path` ("/documents").
// Nothing else of the base is changed: white space in it stays (and makes
// the URL unusable).
std::string url_below(std::string_view base_url, std::string_view path);

// The answer's body as text: decoded by the charset its Content-Type names,
// else as UTF-8; malformed sequences become U+FFFD.
std::string answer_text(const HttpResponse& response);

struct PeerCall {
  // The peer's name in the warning lines ("Kastrel", "vexa-serve").
  std::string_view peer;
  // What was asked, in the line of a refusal ("/sales-invoices/book").
  std::string_view operation;
  // The area of the message keys ("error.ledger").
  std::string_view error_area;
  // The logger name of the warning lines ("brevano_api::ledger").
  std::string_view log_target;
  ClientOptions options;
};

// Sends `request` once; the answer when its status is a success.
core::Result<HttpResponse> call_peer(const PeerCall& call, const HttpRequest& request);

}  // namespace brevano::net
