// The message writer of the e-mail channel: mailbox parsing (what is refused
// before anything is sent), MIME types, the header and body encodings, and
// the shape of a whole message. How a mail client reads real messages is
// checked in smtp_channel_test.cpp.
#include "deliver/mime.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace brevano::deliver {
namespace {

// Strict on purpose: with no ignore set and no end pointer, libsodium fails on any character
// outside the standard alphabet, line breaks included, and on missing padding. Callers therefore
// take CRLFs out first. A failure comes back as a marker text, so the comparison in the calling
// test fails with something readable.
std::string base64_decode(std::string_view text) {
  // Base64 text is never shorter than the bytes it stands for, so its own size is enough room. For
  // "aGk=" four bytes are reserved and the resize below keeps two.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<not base64>";
  }
  out.resize(length);
  return out;
}

// The text of one "=?UTF-8?B?...?=" word.
std::string decode_word(const std::string& word) {
  const std::string open = "=?UTF-8?B?";
  if (!word.starts_with(open) || !word.ends_with("?=")) return "<not a word: " + word + ">";
  // The opening takes 10 characters and the closing "?=" 2. A word of 75 characters thus has 63
  // left, which fits 60 characters of base64 in whole groups of four, or 45 bytes of text.
  return base64_decode(std::string_view(word).substr(open.size(), word.size() - open.size() - 2));
}

TEST(Mailbox, TextJoinsNameAndAddressOnlyWhenTheNameIsNotBlank) {
  struct Case {
    std::string name, address, expected;
  };
  const std::vector<Case> cases = {
      {"", "a@b.nl", "a@b.nl"},
      {" \t ", "a@b.nl", "a@b.nl"},
      {"Jansen BV", "a@b.nl", "Jansen BV <a@b.nl>"},
      {" Jansen ", " a@b.nl ", " Jansen  < a@b.nl >"},
      {"Shop", "", "Shop <>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailbox_text(c.name, c.address), c.expected) << c.name << "|" << c.address;
  }
}

// Spaces around the whole text, the name and the bracketed address are dropped. A quoted name
// loses its quotes and backslash escapes and may hold angle brackets; a comma is accepted in an
// unquoted name as well.
TEST(Mailbox, ParsesAddressesWithOrWithoutDisplayName) {
  struct Case {
    std::string text;
    Mailbox expected;
  };
  const std::vector<Case> cases = {
      {"a@b.nl", {"", "a@b.nl"}},
      {"  a@b.nl  ", {"", "a@b.nl"}},
      {"Jansen BV <info@jansen.nl>", {"Jansen BV", "info@jansen.nl"}},
      {"Jansen BV < info@jansen.nl >", {"Jansen BV", "info@jansen.nl"}},
      {"\"Jansen, Piet\" <p@j.nl>", {"Jansen, Piet", "p@j.nl"}},
      {"\"Say \\\"hi\\\"\" <p@j.nl>", {"Say \"hi\"", "p@j.nl"}},
      {"\"Jansen <BV>\" <p@j.nl>", {"Jansen <BV>", "p@j.nl"}},
      {"Jansen, Piet <p@j.nl>", {"Jansen, Piet", "p@j.nl"}},
      {"Zoë Ångström <z@example.com>", {"Zoë Ångström", "z@example.com"}},
      {"<a@b.nl>", {"", "a@b.nl"}},
      {"first.last+tag@sub.example-mail.nl", {"", "first.last+tag@sub.example-mail.nl"}},
      {"root@[127.0.0.1]", {"", "root@[127.0.0.1]"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_mailbox(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(Mailbox, RefusesMalformedAndUnsafeText) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "Shop <>",
      "no-at-sign.nl",
      "@b.nl",
      "a@",
      "a..b@c.nl",
      ".a@c.nl",
      "a@b..nl",
      "a@-b.nl",
      "a@b_c.nl",
      "a b@c.nl",
      "zoë@example.com",
      "Jansen <a@b.nl",
      "Jansen a@b.nl>",
      "A <b> <a@b.nl>",
      "\"A\" <b> <a@b.nl>",
      "\"Jansen <a@b.nl>",
      // Line breaks and other control characters, in the name or the address.
      "Evil\r\nBcc: x@y.nl <a@b.nl>",
      "Evil\n <a@b.nl>",
      "a@b.nl\r\nBcc: x@y.nl",
      "a@b.nl\n",
      "Tab\tName <a@b.nl>",
      std::string("Nul") + '\0' + " <a@b.nl>",
      "Bell\x07 <a@b.nl>",
      "Del\x7F <a@b.nl>",
      "C1 \xC2\x85 <a@b.nl>",
      "Broken \xC3 <a@b.nl>",
      std::string(65, 'x') + "@b.nl",
  };
  for (const auto& text : refused) {
    const auto parsed = parse_mailbox(text);
    EXPECT_FALSE(parsed) << "accepted: " << text;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

// Accepted types come back normalised: the type and the parameter names in lower case, one space
// after the semicolon, and parameter values with their case and quotes kept. A type followed by a
// bare semicolon or an unfinished parameter is refused as a whole rather than cut back to its
// valid start.
TEST(MimeType, ParsesOrRefuses) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"application/pdf", "application/pdf"},
      {" Image/PNG ", "image/png"},
      {"text/plain; charset=UTF-8", "text/plain; charset=UTF-8"},
      {"text/plain;Charset=\"utf 8\"", "text/plain; charset=\"utf 8\""},
      {"application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.text"},
      {"", std::nullopt},
      {"pdf", std::nullopt},
      {"application/", std::nullopt},
      {"/pdf", std::nullopt},
      {"application/pdf extra", std::nullopt},
      {"application/pdf;", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=\"open", std::nullopt},
      {"application/pdf\r\nX-Evil: 1", std::nullopt},
      {"applicatiön/pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mime_type(c.text), c.expected) << c.text;
}

// The first word has its own limit because it shares a line with what precedes it; later words may
// use the full 75. In the tight row, 20 characters less 12 of wrapping leave 8 of base64, so 6
// bytes or three "é". In the three-byte row a full word has room for 45 bytes, and after an odd
// "x" the last "€" must move on whole instead of being split.
TEST(EncodedWords, StayWithinTheirLengthAndSplitOnCharacterBoundaries) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t first_limit;
  };
  const std::vector<Case> cases = {
      {"short ASCII", "Factuur", 67},
      {"two-byte letters", "Zoë Çelik-Ångström en Søren Ærø, Ünïcödé-straße 12, Köln", 70},
      {"three-byte signs", std::string(40, 'x') + "€€€€€€€€€€€€€€€€€€€€€€€€", 67},
      {"four-byte emoji", "Bloemen 🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷🌷 voor iedereen 😀", 75},
      {"tight first word", "ééééééééééé", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words = encoded_words(c.text, c.first_limit);
    ASSERT_FALSE(words.empty());
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_LE(words[i].size(), i == 0 ? c.first_limit : 75u) << words[i];
      const auto decoded = decode_word(words[i]);
      // Each word is checked by itself, since RFC 2047 requires a word to hold whole characters.
      // The joined text alone would look right even if a character were cut in two.
      EXPECT_TRUE(core::is_valid_utf8(decoded)) << "word " << i << " splits a character";
      joined += decoded;
    }
    // Joining the decoded words must give the input back exactly, so no separator is added and
    // nothing is lost. It also catches the marker texts of decode_word, which are valid UTF-8 and
    // pass the check above.
    EXPECT_EQ(joined, c.text);
  }
  EXPECT_TRUE(encoded_words("").empty());
}

// Blanks are escaped at the end of a line, where mail transport may strip them, and left alone
// inside it. A leading dot is escaped because SMTP gives a dot at the start of a line a meaning of
// its own. CRLF in the input is kept as one break, but a lone CR becomes =0D. Soft breaks leave
// room for their "=": 75 letters plus "=" make 76, and after 74 letters "=C3" no longer fits, so
// the break comes before it.
TEST(QuotedPrintable, EncodesLinesSafely) {
  struct Case {
    std::string name, text, expected;
  };
  const std::vector<Case> cases = {
      {"plain", "Beste Jan,", "Beste Jan,"},
      {"line feeds become CRLF", "a\nb\r\nc", "a\r\nb\r\nc"},
      {"empty lines kept", "a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"equals sign", "1+1=2", "1+1=3D2"},
      {"UTF-8", "groet €", "groet =E2=82=AC"},
      {"trailing blanks", "end \nand\t", "end=20\r\nand=09"},
      {"inner blanks stay", "a  b", "a  b"},
      {"leading dot", ".\n.x", "=2E\r\n=2Ex"},
      {"lone CR", "a\rb", "a=0Db"},
      {"soft break", std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
      {"escape not split", std::string(74, 'a') + "é", std::string(74, 'a') + "=\r\n=C3=A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_printable(c.text), c.expected) << c.name;
  // The E2 bytes are not valid UTF-8, so this also shows that the encoder works on bytes and needs
  // no whole characters. They triple in size: 1000 + 300 * 3 gives 1900 characters before the soft
  // breaks.
  const auto long_line = quoted_printable(std::string(1000, 'x') + std::string(300, '\xE2'));
  std::size_t start = 0;
  while (start < long_line.size()) {
    auto end = long_line.find("\r\n", start);
    // The last line has no CRLF behind it. Taking the end of the text instead puts the next start
    // beyond the size, which ends the loop.
    if (end == std::string::npos) end = long_line.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
}

TEST(Base64Lines, BreakAfterSeventySixCharacters) {
  std::string data;
  // 7 and 256 share no factor, so the low byte of i * 7 runs through all 256 values before it
  // repeats.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  const auto encoded = base64_lines(data);
  std::string joined;
  std::size_t start = 0;
  while (start < encoded.size()) {
    const auto end = encoded.find("\r\n", start);
    // The last line must end in CRLF too. This has to be an ASSERT: npos + 2 wraps round to 1, and
    // the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 76u);
    joined += encoded.substr(start, end - start);
    start = end + 2;
  }
  EXPECT_EQ(base64_decode(joined), data);
  EXPECT_EQ(base64_lines("hi"), "aGk=\r\n");
  EXPECT_EQ(base64_lines(""), "");
}

// The offset moves the clock as well as being printed. 1798081506 is 03:05:06 UTC, so +3600 shows
// 04:05:06 and -12600 goes back over midnight to Wednesday 23:35:06, written as -0330 in hours and
// minutes.
TEST(Rfc5322Date, WritesEnglishNamesAndTheOffset) {
  struct Case {
    std::time_t time;
    long offset;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {1798081506, 3600, "Thu, 24 Dec 2026 04:05:06 +0100"},
      {1798081506, 7200, "Thu, 24 Dec 2026 05:05:06 +0200"},
      {1798081506, -(3 * 3600 + 1800), "Wed, 23 Dec 2026 23:35:06 -0330"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc5322_date(c.time, c.offset), c.expected);
}

// Date, message id and boundary come in through the stamp, so the whole message can be compared
// byte for byte. Any change in header order, folding or line ends shows up here.
TEST(BuildMessage, WritesHeadersPartsAndCrlfOnly) {
  const MessageStamp stamp{.date = "Thu, 01 Jan 1970 00:00:00 +0000",
                           .message_id = "abc@shop.nl",
                           .boundary = "=_b0undary"};
  const std::vector<Attachment> attachments = {
      {"factuur-2025-0001.pdf", "application/pdf", "%PDF-1.7 data"},
      {"x", "", ""},
  };
  const auto built =
      build_message({"Shop", "shop@shop.nl"}, {"", "klant@example.com"}, "Factuur 2025-0001",
                    "Beste klant,\n\nGroet", attachments, stamp);
  ASSERT_TRUE(built) << built.error();
  // The empty attachment is the edge case: without a type it becomes application/octet-stream, and
  // its empty body still gets a CRLF before the next boundary. The recipient has no name and is
  // written without angle brackets.
  const std::string expected =
      "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
      "From: \"Shop\" <shop@shop.nl>\r\n"
      "To: klant@example.com\r\n"
      "Subject: Factuur 2025-0001\r\n"
      "Message-ID: <abc@shop.nl>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed;\r\n boundary=\"=_b0undary\"\r\n"
      "\r\n"
      "--=_b0undary\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "Beste klant,\r\n\r\nGroet\r\n"
      "--=_b0undary\r\n"
      "Content-Type: application/pdf\r\n"
      "Content-Disposition: attachment;\r\n filename=\"factuur-2025-0001.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "JVBERi0xLjcgZGF0YQ==\r\n"
      "--=_b0undary\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment;\r\n filename=\"x\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "\r\n"
      "--=_b0undary--\r\n";
  EXPECT_EQ(*built, expected);
}

// A subject stays plain when it can be folded at its spaces. Encoding is needed for 100 letters
// without a space to fold at, for text that a reader would itself decode as an encoded word, and
// for a tab. The long invoice subject ends in two spaces, which must survive without ending up on
// a line of their own.
TEST(BuildMessage, SubjectIsFoldedPlainOrEncoded) {
  const MessageStamp stamp{.date = "d", .message_id = "i@x.nl", .boundary = "=_b"};
  struct Case {
    std::string subject;
    bool plain;  // else encoded-words
  };
  const std::vector<Case> cases = {
      {"Factuur 2025-0001", true},
      {"Invoice 2025-0001 for the consultancy work of the months of October, November and "
       "December 2025, as agreed  ",
       true},
      {std::string(100, 'x'), false},
      {"Factuur =?UTF-8?B?eA==?=", false},
      {"Tab\there", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const auto built = build_message({"", "a@x.nl"}, {"", "b@x.nl"}, c.subject, "", {}, stamp);
    ASSERT_TRUE(built) << built.error();
    const auto start = built->find("Subject: ") + 9;
    // Relies on Message-ID following Subject directly; another header in between would be taken
    // for part of the subject.
    const auto end = built->find("\r\nMessage-ID:");
    const auto header = built->substr(start, end - start);
    std::size_t line_start = 0;
    // With <= a value that ends in CRLF gives one more, empty, line, which the blank-line check
    // then reports.
    while (line_start <= header.size()) {
      auto line_end = header.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = header.size();
      const auto line = header.substr(line_start, line_end - line_start);
      // The first line also carries "Subject: ", 9 characters that the cut-out value lacks.
      EXPECT_LE(line.size() + (line_start == 0 ? 9 : 0), 78u) << line;
      EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "blank line";
      line_start = line_end + 2;
    }
    std::string unfolded = header;
    // Unfolding removes the CRLF and keeps the space after it, as that space belongs to the
    // subject.
    for (auto at = unfolded.find("\r\n"); at != std::string::npos; at = unfolded.find("\r\n")) {
      unfolded.erase(at, 2);
    }
    if (c.plain) {
      EXPECT_EQ(unfolded, c.subject);
    } else {
      EXPECT_TRUE(header.starts_with("=?UTF-8?B?")) << header;
    }
  }
}

// One bad text at a time goes into the subject, the body, an attachment's file name and the
// sender's name, with all else valid, so each refusal can only come from that field.
TEST(BuildMessage, RefusesTextsThatAreNotUtf8) {
  const MessageStamp stamp{.date = "d", .message_id = "i@x.nl", .boundary = "=_b"};
  const Mailbox from{"", "a@x.nl"};
  const Mailbox to{"", "b@x.nl"};
  const std::string bad = "caf\xE9";
  EXPECT_FALSE(build_message(from, to, bad, "body", {}, stamp));
  EXPECT_FALSE(build_message(from, to, "subject", bad, {}, stamp));
  EXPECT_FALSE(build_message(from, to, "subject", "body", {{bad, "text/plain", "x"}}, stamp));
  EXPECT_FALSE(build_message({bad, "a@x.nl"}, to, "subject", "body", {}, stamp));
}

}  // namespace
}  // namespace brevano::deliver
