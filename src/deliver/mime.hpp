// The e-mail message as it goes over the wire: mailbox parsing and the
// MIME writer of the e-mail channel. Written here rather than taken from the
// transport so that every message has the same conformant shape:
// multipart/mixed with a UTF-8 plain-text part (quoted-printable) and base64
// attachments in 76-character lines, RFC 2047 encoded-words for non-ASCII
// subjects and display names, RFC 2231 file names, Date and Message-ID
// headers, and CRLF line ends throughout.
//
// Nothing outside input reaches a header unencoded: addresses are checked
// against a strict grammar and every other header text is either plain
// printable ASCII or encoded, so no input can add a header or a part.
//
// Pure functions (new_stamp reads the clock and the random source);
// thread-safe.
#pragma once

#include <cstddef>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deliver/delivery.hpp"

namespace brevano::deliver {

struct Mailbox {
  std::string name;     // display name, may be empty
  std::string address;  // the bare address, local@domain

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// "name <address>" when the name is not blank, else the address alone; both
// untrimmed, the name unquoted.
std::string mailbox_text(std::string_view name, std::string_view address);

// A mailbox: an address, or a display name followed by the address in angle
// brackets; blanks around either part are ignored and a display name in
// double quotes is unquoted (a quoted name may hold angle brackets, an
// unquoted one may not). The address must be a plain ASCII local@domain
// (dot-atom local part; a host name or an address literal as domain). Any
// control character (CR and LF included) or malformed UTF-8 refuses the
// whole text. The error is a short English reason.
std::expected<Mailbox, std::string> parse_mailbox(std::string_view text);

// The mailbox of a display name and an address as the channel sends them:
// mailbox_text parsed. When that does not parse and the name is not blank,
// the name is read as a quoted string instead (quotes and backslashes
// escaped), so that a name like `Bakkerij "De Zon"` can be mailed; names
// that parse as they are keep that reading. Control characters and a bad
// address refuse either way, with the error of the last reading.
std::expected<Mailbox, std::string> parse_named_mailbox(std::string_view name,
                                                        std::string_view address);

// The MIME type `type/subtype` with its parameters, in canonical form (type,
// subtype and parameter names lower-cased); nothing when `text` does not
// parse (the empty text included).
std::optional<std::string> parse_mime_type(std::string_view text);

// RFC 2047 B-encoded words of UTF-8 `text`: the first at most `first_limit`
// characters long, the others at most `limit` (75 at most), each ending on a
// character boundary so that every word decodes on its own. Nothing for
// empty text.
std::vector<std::string> encoded_words(std::string_view text, std::size_t first_limit = 75,
                                       std::size_t limit = 75);

// Quoted-printable of `text` with CRLF line ends: "\n" and "\r\n" become hard
// line breaks, output lines are at most 76 characters.
std::string quoted_printable(std::string_view text);

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view data);

// "Thu, 17 Dec 2026 04:05:06 +0100": RFC 5322 date of `time` at the UTC
// offset `offset_seconds` (English names whatever the locale).
std::string rfc5322_date(std::time_t time, long offset_seconds);

// The per-message values: the Date header's text, the Message-ID (without
// angle brackets) and the multipart boundary.
struct MessageStamp {
  std::string date;
  std::string message_id;
  std::string boundary;
};

// Now in local time, a random id on `domain`, a random boundary.
MessageStamp new_stamp(std::string_view domain);

// The whole message: the headers (Date, From, To, Subject, Message-ID,
// MIME-Version, Content-Type) and the multipart body with `body` as its
// first part and one part per attachment in order. A content type that does
// not parse is sent as "application/octet-stream". Fails with a reason when
// a text that must be UTF-8 is not.
std::expected<std::string, std::string> build_message(const Mailbox& from, const Mailbox& to,
                                                      std::string_view subject,
                                                      std::string_view body,
                                                      const std::vector<Attachment>& attachments,
                                                      const MessageStamp& stamp);

}  // namespace brevano::deliver
