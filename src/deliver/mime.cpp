/*
 * Composes a complete e-mail message as one string and parses the mailboxes and media types that
 * go into it. A Mailbox from parse_mailbox or parse_named_mailbox and a MessageStamp from
 * new_stamp go into build_message, which writes the headers, a quoted-printable text part and a
 * base64 part for each attachment. It copies the addresses and the stamp as they are, so it
 * depends on the addresses having been checked by the parser; names, subject and file names it
 * quotes or encodes itself where a header needs it.
 */
#include "deliver/mime.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/base64.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brevano::deliver {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// Lines that hold encoded-words stay within 76 characters (RFC 2047); other
// header lines are folded near 78 where a blank allows it.
constexpr std::size_t kEncodedLine = 76;
constexpr std::size_t kFoldAt = 78;

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool is_ascii_letter_or_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 5322 atext.
bool is_atext(unsigned char c) {
  return is_ascii_letter_or_digit(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 2045 token characters: printable ASCII without blanks and tspecials.
bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_printable_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, 0xC2 0x80..0x9F in
// UTF-8). Tabs count too: no header text here needs one.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = byte_at(text, i);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && byte_at(text, i + 1) >= 0x80 &&
        byte_at(text, i + 1) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Blanks (space and tab) at both ends, as folding white space around the
// parts of a mailbox.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  return core::to_ascii_lower(text);
}

// Takes the quotes and backslash escapes off a quoted name. Without a quote at either end the name
// comes back unchanged, inner quotes included, as in Jan "J" Vos; with a quote at one end only it
// fails.
std::expected<std::string, std::string> unquote_display_name(std::string_view name) {
  const bool opens = name.starts_with('"');
  const bool closes = name.size() >= 2 && name.ends_with('"');
  if (!opens && !name.ends_with('"')) return std::string(name);
  if (!opens || !closes) return std::unexpected("unbalanced quote in display name");
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '\\') {
      // The escape must leave the closing quote alone: in the four characters "a\" the backslash
      // is at index 2, and 2 + 2 reaches the size, so it fails.
      if (i + 2 >= name.size()) return std::unexpected("unterminated escape in display name");
      out += name[++i];
    } else if (name[i] == '"') {
      return std::unexpected("stray quote in display name");
    } else {
      out += name[i];
    }
  }
  return out;
}

// Accepts words of atext joined by single dots. A quoted local part is refused, as are bytes past
// ASCII, so the address can be written into a header without encoding.
std::expected<void, std::string> check_local_part(std::string_view local) {
  if (local.empty()) return std::unexpected("empty local part");
  if (local.size() > 64) return std::unexpected("local part longer than 64 characters");
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return std::unexpected("misplaced dot in local part");
  }
  for (const char ch : local) {
    if (ch != '.' && !is_atext(static_cast<unsigned char>(ch))) {
      return std::unexpected("invalid character in local part");
    }
  }
  return {};
}

std::expected<void, std::string> check_domain(std::string_view domain) {
  if (domain.empty()) return std::unexpected("empty domain");
  if (domain.front() == '[') {
    // At least one character must stand between the brackets; what stands there is checked by
    // character only, not read as an IP address.
    if (domain.size() < 3 || domain.back() != ']')
      return std::unexpected("malformed address literal");
    for (const char ch : domain.substr(1, domain.size() - 2)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c > 0x7E || c == '[' || c == ']' || c == '\\') {
        return std::unexpected("invalid character in address literal");
      }
    }
    return {};
  }
  if (domain.size() > 253) return std::unexpected("domain longer than 253 characters");
  std::size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    // With no further dot, npos makes the last label run to the end. A domain that ends in a dot
    // leaves an empty last label and is refused; a single label such as localhost passes.
    const auto label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63) return std::unexpected("invalid domain label");
    if (label.front() == '-' || label.back() == '-') return std::unexpected("invalid domain label");
    for (const char ch : label) {
      if (ch != '-' && !is_ascii_letter_or_digit(static_cast<unsigned char>(ch))) {
        return std::unexpected("invalid character in domain");
      }
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

std::expected<void, std::string> check_address(std::string_view address) {
  if (address.empty()) return std::unexpected("empty address");
  if (address.size() > 254) return std::unexpected("address longer than 254 characters");
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return std::unexpected("missing @ in address");
  // Splitting at the last @ leaves an earlier one in the local part, where it is no atext: a@b@c
  // fails there.
  if (auto local = check_local_part(address.substr(0, at)); !local) return local;
  return check_domain(address.substr(at + 1));
}

std::string base64(std::string_view data) {
  return core::base64_encode(data, core::Base64Padding::With);
}

// Subject: plain when it is short printable ASCII that cannot be mistaken
// for an encoded-word, folded at blanks; encoded-words otherwise.
std::string unstructured_header(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": ";
  bool plain = is_printable_ascii(value) && value.find("=?") == std::string_view::npos;
  if (plain) {
    // A run without blanks that cannot fit a folded line goes encoded.
    std::size_t run = 0;
    for (const char ch : value) {
      run = ch == ' ' ? 0 : run + 1;
      if (run > kFoldAt - 2) plain = false;
    }
  }
  if (!plain) {
    // The first word shares its line with the header name: after "Subject: " (9 characters) it may
    // take 67 of the 76.
    const auto words = encoded_words(value, kEncodedLine - line.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) line += "\r\n ";
      line += words[i];
    }
    return line + std::string(kCrlf);
  }
  // Fold before a blank where the line would pass 78 characters; the blank
  // stays, so unfolding gives the text back.
  std::size_t line_start = 0;
  std::size_t pos = 0;
  while (pos < value.size()) {
    // Searching from pos + 1 keeps each blank at the front of its chunk: "one two" gives "one" and
    // " two". A fold before the chunk then starts the new line with that blank, as a continuation
    // line must.
    auto next = value.find(' ', pos + 1);
    if (next == std::string_view::npos) next = value.size();
    const auto chunk = value.substr(pos, next - pos);
    // A blank alone is not folded off: a line of white space only is not allowed.
    if (line.size() - line_start + chunk.size() > kFoldAt && pos > 0 && chunk.size() > 1) {
      line += "\r\n";
      line_start = line.size();
    }
    line += chunk;
    pos = next;
  }
  return line + std::string(kCrlf);
}

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// The words of a display name that is not short printable ASCII: words of
// atext stay plain, every maximal run of other words becomes encoded-words
// with its blanks inside. Decoders differ on the blank between two adjacent
// encoded-words in a phrase (RFC 2047 drops it, some keep it), so runs are
// kept whole; only a run too long for one word is split, as RFC 2047 reads
// it. Blanks in a row count as one.
std::vector<std::string> phrase_tokens(std::string_view name, std::size_t word_limit) {
  std::vector<std::string> tokens;
  std::string run;
  // An empty run gives no encoded-words, so flushing with nothing collected adds no token.
  const auto flush = [&] {
    for (auto& word : encoded_words(run, word_limit, word_limit)) tokens.push_back(std::move(word));
    run.clear();
  };
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find(' ', start);
    if (end == std::string_view::npos) end = name.size();
    const auto word = name.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // A plain word that looks like an encoded-word would be decoded.
    const bool plain = word.find("=?") == std::string_view::npos &&
                       std::all_of(word.begin(), word.end(), [](char ch) {
                         return is_atext(static_cast<unsigned char>(ch));
                       });
    if (plain) {
      // The collected run goes out first to keep the words in order: "Zoë Müller BV" becomes one
      // encoded-word for "Zoë Müller" and then the plain BV.
      flush();
      tokens.emplace_back(word);
    } else {
      if (!run.empty()) run += ' ';
      run += word;
    }
  }
  flush();
  return tokens;
}

// From and To: the bare address, or the display name (a quoted string when
// it is short printable ASCII, else phrase_tokens) and the address in angle
// brackets, folded between words so that lines stay within 76 characters.
std::string mailbox_header(std::string_view name, const Mailbox& mailbox) {
  std::string line = std::string(name) + ": ";
  const std::string address = "<" + mailbox.address + ">";
  if (mailbox.name.empty()) return line + mailbox.address + std::string(kCrlf);
  const auto quoted = quoted_string(mailbox.name);
  std::vector<std::string> tokens;
  if (is_printable_ascii(mailbox.name) && mailbox.name.find("=?") == std::string_view::npos &&
      line.size() + quoted.size() <= kEncodedLine) {
    tokens.push_back(quoted);
  } else {
    // The first and the later words are all held to the space left after the header name: for
    // "From: " that is 70 characters, so a word fits the first line as well as a folded one with
    // its blank.
    tokens = phrase_tokens(mailbox.name, kEncodedLine - line.size());
  }
  tokens.push_back(address);
  std::size_t line_length = line.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) {
      // The 1 is the blank before the token, written after the break so that it marks the
      // continuation line. Tokens are not split, so a long address stands whole on a line of its
      // own.
      if (line_length + 1 + tokens[i].size() > kEncodedLine) {
        line += "\r\n";
        line_length = 0;
      }
      line += ' ';
      ++line_length;
    }
    line += tokens[i];
    line_length += tokens[i].size();
  }
  return line + std::string(kCrlf);
}

// RFC 2231 attr-char: what may stand unescaped in an extended value.
bool is_attr_char(unsigned char c) {
  return is_ascii_letter_or_digit(c) ||
         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// `; name="value"` for short printable ASCII, else the RFC 2231 extended
// form, split into numbered sections of a folded line each when long.
std::string parameter(std::string_view name, std::string_view value) {
  const auto quoted = quoted_string(value);
  // For the name "filename" (8 characters) this leaves 61 for the quoted text, so up to 59
  // characters without escapes stay in the plain form.
  if (is_printable_ascii(value) && name.size() + quoted.size() + 1 <= 70) {
    return ";\r\n " + std::string(name) + "=" + quoted;
  }
  std::vector<std::string> chunks;  // percent-escaped characters, never split
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_attr_char(c)) {
      chunks.emplace_back(1, ch);
    } else {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", c);
      chunks.emplace_back(hex.data());
    }
  }
  std::string encoded;
  for (const auto& chunk : chunks) encoded += chunk;
  const std::string charset = "utf-8''";
  if (name.size() + 2 + charset.size() + encoded.size() <= 70) {
    return ";\r\n " + std::string(name) + "*=" + charset + encoded;
  }
  std::string out;
  // Only the first section names the charset. Its 7 characters count towards the 60, so a value of
  // 100 plain letters is split into a section of 53 and one of 47.
  std::string section = charset;
  int number = 0;
  const auto flush = [&] {
    out += ";\r\n " + std::string(name) + "*" + std::to_string(number++) + "*=" + section;
    section.clear();
  };
  for (const auto& chunk : chunks) {
    // Tested before a chunk is added, so an escape such as %C3 is kept whole within its section.
    if (section.size() + chunk.size() > 60) flush();
    section += chunk;
  }
  if (!section.empty()) flush();
  return out;
}

std::expected<void, std::string> require_utf8(std::string_view text, std::string_view what) {
  if (core::is_valid_utf8(text)) return {};
  return std::unexpected(std::string(what) + " is not valid UTF-8");
}

}  // namespace

std::string mailbox_text(std::string_view name, std::string_view address) {
  if (core::is_blank(name)) return std::string(address);
  return std::string(name) + " <" + std::string(address) + ">";
}

std::expected<Mailbox, std::string> parse_mailbox(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::unexpected("malformed UTF-8");
  // Tested on the untrimmed text, so a line break at either end is refused too, and none can reach
  // a header through a name or address parsed here.
  if (has_control(text)) return std::unexpected("control character in mailbox");
  const auto trimmed = trim_blanks(text);
  if (trimmed.empty()) return std::unexpected("empty mailbox");
  Mailbox mailbox;
  std::string_view address = trimmed;
  if (trimmed.back() == '>') {
    // The last "<" opens the address, which lets a quoted name hold brackets of its own.
    const auto open = trimmed.rfind('<');
    if (open == std::string_view::npos) return std::unexpected("unbalanced angle brackets");
    address = trim_blanks(trimmed.substr(open + 1, trimmed.size() - open - 2));
    const auto name = trim_blanks(trimmed.substr(0, open));
    auto unquoted = unquote_display_name(name);
    if (!unquoted) return std::unexpected(unquoted.error());
    // Inside a quoted name an angle bracket is text; unquoted it would make
    // the address ambiguous.
    if (!name.starts_with('"') && name.find_first_of("<>") != std::string_view::npos) {
      return std::unexpected("angle bracket in display name");
    }
    mailbox.name = std::move(*unquoted);
  } else if (trimmed.find_first_of("<>") != std::string_view::npos) {
    return std::unexpected("unbalanced angle brackets");
  }
  if (auto checked = check_address(address); !checked) return std::unexpected(checked.error());
  mailbox.address = std::string(address);
  return mailbox;
}

std::expected<Mailbox, std::string> parse_named_mailbox(std::string_view name,
                                                        std::string_view address) {
  // The name is tried as given first, so that one already in quotes loses them. If that fails it
  // is quoted: Vos <sales> is refused for its brackets as it stands and accepted as a quoted
  // string. A bad address fails both times, and the error returned is that of the second try.
  auto parsed = parse_mailbox(mailbox_text(name, address));
  if (parsed || core::is_blank(name)) return parsed;
  // Quoting keeps every character, so a control character in the name is
  // still refused by the parser.
  return parse_mailbox(mailbox_text(quoted_string(name), address));
}

// Reads type, subtype and parameters from left to right and writes them anew, with lower-case
// names and one blank after each semicolon: Text/HTML ;Charset=UTF-8 becomes text/html;
// charset=UTF-8. Text that does not fit gives nullopt, a semicolon with nothing behind it
// included.
std::optional<std::string> parse_mime_type(std::string_view text) {
  std::string_view rest = trim_blanks(text);
  // Cuts the longest run of token characters off the front of `rest`, so each step goes on where
  // the last one stopped; the run may be empty, which is tested after each call.
  const auto token = [&rest]() -> std::string_view {
    std::size_t n = 0;
    while (n < rest.size() && is_token_char(static_cast<unsigned char>(rest[n]))) ++n;
    const auto taken = rest.substr(0, n);
    rest.remove_prefix(n);
    return taken;
  };
  const auto type = token();
  if (type.empty() || rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  const auto subtype = token();
  if (subtype.empty()) return std::nullopt;
  std::string out = ascii_lower(type) + "/" + ascii_lower(subtype);
  while (true) {
    rest = trim_blanks(rest);
    if (rest.empty()) return out;
    if (rest.front() != ';') return std::nullopt;
    rest = trim_blanks(rest.substr(1));
    const auto name = token();
    if (name.empty() || rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // Steps over the backslash, so an escaped quote does not end the value. quoted_string
        // below puts back the escapes the text needs.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        value += rest[i];
      }
      if (i >= rest.size()) return std::nullopt;
      rest.remove_prefix(i + 1);
      value = quoted_string(value);
    } else {
      value = std::string(token());
      if (value.empty()) return std::nullopt;
    }
    out += "; " + ascii_lower(name) + "=" + value;
  }
}

// Each word takes whole characters only, since a decoder may treat words one at a time. A word of
// 76 characters has 12 of markup and 64 of base64, which hold 48 bytes: 24 times "é" or 16 times
// "€".
std::vector<std::string> encoded_words(std::string_view text, std::size_t first_limit,
                                       std::size_t limit) {
  constexpr std::string_view kOpen = "=?UTF-8?B?";
  constexpr std::string_view kClose = "?=";
  // Bytes that fit a word of `limit` characters: whole base64 groups of 3.
  const auto capacity = [&](std::size_t limit) -> std::size_t {
    const auto overhead = kOpen.size() + kClose.size();
    return limit > overhead + 4 ? (limit - overhead) / 4 * 3 : 3;
  };
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto room = capacity(words.empty() ? first_limit : limit);
    std::size_t end = pos;
    while (end < text.size()) {
      const auto next = end + core::decode_utf8(text, end).length;
      if (next - pos > room) break;
      end = next;
    }
    // A character wider than the room still needs a word of its own.
    if (end == pos) end = pos + core::decode_utf8(text, pos).length;
    words.push_back(std::string(kOpen) + base64(text.substr(pos, end - pos)) + std::string(kClose));
    pos = end;
  }
  return words;
}

std::string quoted_printable(std::string_view text) {
  std::string out;
  std::size_t line_length = 0;
  // Adds one token, a character or an escape of three, and breaks the line before it when needed,
  // so an escape is never cut. A line holds at most 75 characters, 76 with the "=".
  const auto emit = [&](std::string_view token) {
    // Keep room for the "=" of a soft break.
    if (line_length + token.size() > 75) {
      out += "=\r\n";
      line_length = 0;
    }
    out += token;
    line_length += token.size();
  };
  std::size_t i = 0;
  while (i <= text.size()) {
    const auto end_of_line = text.find('\n', i);
    auto line =
        text.substr(i, end_of_line == std::string_view::npos ? end_of_line : end_of_line - i);
    // The CR of a CR LF pair goes, as the pair is written anew below; a CR anywhere else stays in
    // the line and becomes =0D.
    if (!line.empty() && line.back() == '\r' && end_of_line != std::string_view::npos) {
      line.remove_suffix(1);
    }
    for (std::size_t k = 0; k < line.size(); ++k) {
      const auto c = static_cast<unsigned char>(line[k]);
      // A blank at the end of a line is written as =20 (a tab as =09), because mail transport may
      // strip trailing white space.
      const bool last = k + 1 == line.size();
      const bool literal = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && line_length == 0)) ||
                           ((c == ' ' || c == '\t') && !last);
      if (literal) {
        emit(std::string_view(&line[k], 1));
      } else {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), "=%02X", c);
        emit(std::string_view(hex.data(), 3));
      }
    }
    if (end_of_line == std::string_view::npos) break;
    out += kCrlf;
    line_length = 0;
    i = end_of_line + 1;
  }
  return out;
}

std::string base64_lines(std::string_view data) {
  const auto encoded = base64(data);
  std::string out;
  // Two bytes of line end for each full line and two for the last one: 60 bytes of data give 80
  // characters in lines of 76 and 4, so 84 bytes.
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t pos = 0; pos < encoded.size(); pos += 76) {
    out += std::string_view(encoded).substr(pos, 76);
    out += kCrlf;
  }
  return out;
}

std::string rfc5322_date(std::time_t time, long offset_seconds) {
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Shifting the time first lets gmtime_r give the local clock reading without asking for a time
  // zone: time 0 with offset 3600 gives Thu, 01 Jan 1970 01:00:00 +0100.
  const std::time_t shifted = time + offset_seconds;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  // The sign is written apart, so the division works on the absolute value: -12600 seconds are 210
  // minutes, written -0330.
  const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[static_cast<std::size_t>(tm.tm_wday)].data(), tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon)].data(), tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec, offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buffer.data();
}

MessageStamp new_stamp(std::string_view domain) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // No encoded part can contain a boundary that starts with "=_": quoted_printable follows each
  // "=" with two hexadecimal digits or a line break, and base64 has "=" only as padding at its
  // end.
  return MessageStamp{
      .date = rfc5322_date(now, local.tm_gmtoff),
      .message_id = core::new_uuid_hex() + "@" + std::string(domain),
      .boundary = "=_" + core::new_uuid_hex(),
  };
}

std::expected<std::string, std::string> build_message(const Mailbox& from, const Mailbox& to,
                                                      std::string_view subject,
                                                      std::string_view body,
                                                      const std::vector<Attachment>& attachments,
                                                      const MessageStamp& stamp) {
  // The texts are checked before the first byte is written. The encoded headers and the text part
  // declare UTF-8, so other bytes are refused; attachment data is not tested, because base64
  // carries any bytes.
  for (const auto& [text, what] :
       {std::pair{std::string_view(subject), "subject"}, std::pair{std::string_view(body), "body"},
        std::pair{std::string_view(from.name), "sender name"},
        std::pair{std::string_view(to.name), "recipient name"}}) {
    if (auto checked = require_utf8(text, what); !checked) return std::unexpected(checked.error());
  }
  for (const auto& attachment : attachments) {
    if (auto checked = require_utf8(attachment.filename, "file name"); !checked) {
      return std::unexpected(checked.error());
    }
  }
  const std::string boundary_line = "--" + stamp.boundary;
  std::string message;
  message += "Date: " + stamp.date + std::string(kCrlf);
  message += mailbox_header("From", from);
  message += mailbox_header("To", to);
  message += unstructured_header("Subject", subject);
  message += "Message-ID: <" + stamp.message_id + ">" + std::string(kCrlf);
  message += "MIME-Version: 1.0\r\n";
  // The boundary of new_stamp holds a "=", which a parameter may carry only inside quotes.
  message += "Content-Type: multipart/mixed;\r\n boundary=\"" + stamp.boundary + "\"\r\n";
  message += kCrlf;
  message += boundary_line + std::string(kCrlf);
  message += "Content-Type: text/plain; charset=utf-8\r\n";
  message += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  message += quoted_printable(body);
  // quoted_printable adds no line end after the last line, and the boundary must start on a line
  // of its own. base64_lines ends each line itself, so the attachments need none.
  message += kCrlf;
  for (const auto& attachment : attachments) {
    message += boundary_line + std::string(kCrlf);
    // Text that is no media type falls back to octet-stream, so only what parse_mime_type wrote
    // anew reaches the header.
    message += "Content-Type: " +
               parse_mime_type(attachment.content_type).value_or("application/octet-stream") +
               std::string(kCrlf);
    message += "Content-Disposition: attachment";
    if (!attachment.filename.empty()) message += parameter("filename", attachment.filename);
    message += kCrlf;
    message += "Content-Transfer-Encoding: base64\r\n\r\n";
    // An empty file still gets its (empty) line, so the part keeps its body.
    message += attachment.data.empty() ? std::string(kCrlf) : base64_lines(attachment.data);
  }
  message += boundary_line + "--" + std::string(kCrlf);
  return message;
}

}  // namespace brevano::deliver
