#include "documents/pdf_fonts.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "documents/pdf_font_data.hpp"

namespace brevano::documents {

namespace {

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

core::Result<FontFiles> fonts_unavailable(std::string_view why) {
  return core::fail(
      core::DomainError::internal("pdf: the embedded fonts cannot be loaded", {std::string(why)}));
}

// One font as an anonymous in-memory file, sealed against change, kept open
// for the life of the process and reached as /proc/self/fd/N: no temporary
// folder, nothing a temp cleaner or another user can remove or replace.
// Returns the descriptor, or nothing with `why` set.
std::optional<int> memory_file(const char* name, const unsigned char* data, std::size_t size,
                               std::string& why) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    why = std::string("memfd_create: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written != size ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    why = std::string("writing the font: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  // libharu opens the path; without /proc it could not.
  if (::access(fd_path(fd).c_str(), R_OK) != 0) {
    why = fd_path(fd) + ": " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

// The decimal number at `at` (offsets and counts of the file), at most 12
// digits.
std::optional<std::size_t> number_at(std::string_view text, std::size_t at) {
  std::size_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 12; ++at, ++digits) {
    value = value * 10 + static_cast<std::size_t>(text[at] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// Past "endobj" at `at` and the line end after it.
std::size_t object_end(std::string_view text, std::size_t at) {
  at += 6;
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

const std::string& identity_to_unicode_object_body() {
  static const std::string body = [] {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // One range per high byte (a range may vary only in its last byte),
    // surrogates left out, at most 100 ranges per block.
    std::vector<int> highs;
    for (int high = 0; high < 256; ++high) {
      if (high < 0xd8 || high > 0xdf) highs.push_back(high);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t first = 0; first < highs.size(); first += 100) {
      const std::size_t count = std::min<std::size_t>(100, highs.size() - first);
      cmap += std::to_string(count) + " beginbfrange\n";
      for (std::size_t i = first; i < first + count; ++i) {
        const std::string hh{kHex[highs[i] >> 4], kHex[highs[i] & 15]};
        cmap += "<" + hh + "00> <" + hh + "FF> <" + hh + "00>\n";
      }
      cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return "<<\n/Length " + std::to_string(cmap.size()) + "\n>>\nstream\n" + cmap +
           "\nendstream\nendobj\n";
  }();
  return body;
}

}  // namespace

std::string with_identity_to_unicode(std::string pdf) {
  const std::string_view text = pdf;
  // The objects to replace: [start of "N 0 obj", end of its "endobj").
  struct Span {
    std::size_t number;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Span> spans;
  // The cross-reference table: "xref", subsections "first count", then
  // entries of exactly 20 bytes whose first 10 are the offset.
  const std::size_t start_label = text.rfind("startxref");
  if (start_label == std::string_view::npos) return pdf;
  const std::size_t xref_digits = skip_blanks(text, start_label + 9);
  const auto xref = number_at(text, xref_digits);
  if (!xref || *xref >= start_label || text.substr(*xref, 4) != "xref") return pdf;
  std::size_t eof = xref_digits;
  while (eof < text.size() && text[eof] >= '0' && text[eof] <= '9') ++eof;
  if (text.substr(skip_blanks(text, eof), 5) != "%%EOF") return pdf;
  struct Entry {
    std::size_t number;
    std::size_t at;  // of the entry in the file
    std::size_t offset;
  };
  std::vector<Entry> entries;
  std::size_t at = skip_blanks(text, *xref + 4);
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto first = number_at(text, at);
    const std::size_t space = text.find(' ', at);
    if (!first || space == std::string_view::npos) return pdf;
    const auto count = number_at(text, space + 1);
    const std::size_t line_end = text.find('\n', space);
    if (!count || line_end == std::string_view::npos) return pdf;
    at = line_end + 1;
    for (std::size_t i = 0; i < *count; ++i, at += 20) {
      if (at + 20 > text.size()) return pdf;
      const auto offset = number_at(text, at);
      if (!offset) return pdf;
      if (text[at + 17] == 'n') entries.push_back({*first + i, at, *offset});
    }
    at = skip_blanks(text, at);
  }
  const std::size_t trailer = at;
  if (text.substr(trailer, 7) != "trailer") return pdf;

  for (std::size_t ref = text.find("/ToUnicode "); ref != std::string_view::npos && ref < *xref;
       ref = text.find("/ToUnicode ", ref + 1)) {
    const auto number = number_at(text, ref + 11);
    if (!number) return pdf;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return e.number == *number; });
    if (entry == entries.end() || entry->offset >= *xref) return pdf;
    const std::string head = std::to_string(*number) + " 0 obj";
    const std::size_t end = text.find("endobj", entry->offset);
    if (text.substr(entry->offset, head.size()) != head || end == std::string_view::npos ||
        end > *xref) {
      return pdf;
    }
    if (std::none_of(spans.begin(), spans.end(),
                     [&](const Span& s) { return s.number == *number; })) {
      spans.push_back({*number, entry->offset, object_end(text, end)});
    }
  }
  if (spans.empty()) return pdf;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return pdf;
  }

  // Objects up to the table, with the replaced ones; then the table with
  // every offset moved by what was replaced before it; then the trailer.
  std::string out;
  out.reserve(pdf.size() + spans.size() * identity_to_unicode_object_body().size());
  std::size_t copied = 0;
  for (const auto& span : spans) {
    out.append(text.substr(copied, span.begin - copied));
    out += std::to_string(span.number) + " 0 obj\n" + identity_to_unicode_object_body();
    copied = span.end;
  }
  out.append(text.substr(copied, *xref - copied));
  const std::size_t new_xref = out.size();
  std::string table(text.substr(*xref, trailer - *xref));
  for (const auto& entry : entries) {
    std::size_t moved = entry.offset;
    for (const auto& span : spans) {
      if (span.end <= entry.offset) {
        moved =
            moved +
            (std::to_string(span.number).size() + 7 + identity_to_unicode_object_body().size()) -
            (span.end - span.begin);
      }
    }
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010zu", moved);
    table.replace(entry.at - *xref, 10, digits);
  }
  out += table;
  out.append(text.substr(trailer, start_label - trailer));
  out += "startxref\n" + std::to_string(new_xref) + "\n%%EOF\n";
  return out;
}

core::Result<FontFiles> font_files() {
  static std::mutex lock;
  static std::optional<FontFiles> files;
  const std::lock_guard guard(lock);
  if (files) return *files;
  // A failure is not remembered: the next render tries again.
  std::string why;
  const auto regular = memory_file("dejavu-sans", font_data::dejavu_sans_book,
                                   font_data::dejavu_sans_book_size, why);
  if (!regular) return fonts_unavailable(why);
  const auto bold = memory_file("dejavu-sans-bold", font_data::dejavu_sans_bold,
                                font_data::dejavu_sans_bold_size, why);
  if (!bold) {
    ::close(*regular);
    return fonts_unavailable(why);
  }
  files = FontFiles{fd_path(*regular), fd_path(*bold)};
  return *files;
}

}  // namespace brevano::documents
