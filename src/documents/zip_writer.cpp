/*
 * Writes a ZIP archive in memory, piece by piece: add appends a local header and the deflated data
 * to out_, take hands over what has gathered so far, and finish adds the central directory and the
 * end records. taken_ counts the bytes already handed over, so that the offsets in entries_ are
 * positions in the whole archive, not in out_. The caller must join the results of take and finish
 * in the order of the calls. ZIP64 forms are written only where a value may not fit the classic
 * fields.
 */
#include "documents/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace brevano::documents {

namespace {

// The ZIP record signatures. put32 writes the low byte first, so this one becomes the bytes 50 4b
// 03 04, "PK" and then 3 and 4.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;

constexpr std::uint16_t kDeflate = 8;
constexpr int kLevel = 6;
constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kUtf8Name = 1u << 11;
// Unix (3) in the high byte, and the ZIP version this writer follows (4.5,
// the one that brought ZIP64).
constexpr std::uint16_t kMadeBy = (3u << 8) | 45u;
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
// S_IFREG | 0644 in the high half of the external attributes.
constexpr std::uint32_t kUnixRegular644 = 0100644u << 16;

constexpr std::uint16_t kZip64Extra = 0x0001;
// A field of the classic records holding this value says "see ZIP64".
constexpr std::uint32_t kMax32 = 0xffffffffu;
constexpr std::uint16_t kMax16 = 0xffffu;

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}
void put64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}
void patch32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
void patch64(std::string& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The limit itself counts as too large, since 0xffffffff in a classic field is the ZIP64 marker:
// 4294967294 is the last value written plainly.
bool needs_64(std::uint64_t value) {
  return value >= kMax32;
}
std::uint32_t field32(std::uint64_t value) {
  return needs_64(value) ? kMax32 : static_cast<std::uint32_t>(value);
}

std::uint16_t name_flags(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 0 : kUtf8Name;
}

}  // namespace

// One zlib stream serves all entries of a writer. The flag records that deflateInit2 succeeded, so
// the destructor ends only a stream that was set up.
struct ZipWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter() : deflater_(std::make_unique<Deflater>()) {}
ZipWriter::~ZipWriter() = default;

// Writes the header with placeholders, deflates behind it and then patches checksum and sizes in.
// A reported error leaves out_ and entries_ as they were before the call.
core::Result<void> ZipWriter::add(std::string_view name, std::string_view data) {
  if (name.size() > kMax16) {
    return core::fail(core::DomainError::storage("zip entry name too long"));
  }
  z_stream& z = deflater_->stream;
  // Later entries reuse the stream's memory and settings through deflateReset. The negative window
  // bits ask for raw deflate data without the zlib header and trailer, as ZIP stores it.
  const int started = deflater_->ready
                          ? deflateReset(&z)
                          : deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (started != Z_OK) {
    return core::fail(core::DomainError::storage(fmt::format("zlib: {}", zError(started))));
  }
  deflater_->ready = true;

  const std::size_t header_at = out_.size();
  // Whether the sizes may reach 4 GiB is known before compressing: the
  // deflated size never exceeds zlib's bound.
  const bool zip64 = needs_64(data.size()) || needs_64(deflateBound(&z, data.size()));
  put32(out_, kLocalHeader);
  put16(out_, zip64 ? kNeedsZip64 : kNeedsDeflate);
  put16(out_, name_flags(name));
  put16(out_, kDeflate);
  put16(out_, kDosTime);
  put16(out_, kDosDate);
  const std::size_t crc_at = out_.size();
  put32(out_, 0);
  put32(out_, zip64 ? kMax32 : 0);
  put32(out_, zip64 ? kMax32 : 0);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  // Two bytes of id, two of length and two sizes of eight bytes: 2 + 2 + 16 = 20.
  put16(out_, zip64 ? 20 : 0);
  out_.append(name);
  std::size_t sizes_at = crc_at + 4;
  if (zip64) {
    put16(out_, kZip64Extra);
    put16(out_, 16);
    sizes_at = out_.size();
    put64(out_, 0);
    put64(out_, 0);
  }

  // Deflate straight into the archive, in slices that zlib's 32-bit counts
  // can hold.
  const std::size_t data_at = out_.size();
  constexpr std::size_t kSlice = 1u << 30;
  std::size_t consumed = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const std::size_t slice = std::min(kSlice, data.size() - consumed);
    // Empty data makes the first slice the last one, so deflate still runs with Z_FINISH and
    // writes a complete, empty stream.
    const bool last = consumed + slice == data.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    z.avail_in = static_cast<uInt>(slice);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data() + consumed), slice);
    consumed += slice;
    // Each round gives deflate fresh room and then cuts off what it left unused. Z_BUF_ERROR only
    // means that no progress was possible, so it does not fail the entry.
    do {
      const std::size_t room = deflateBound(&z, z.avail_in) + 64;
      const std::size_t before = out_.size();
      out_.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(out_.data() + before);
      z.avail_out = static_cast<uInt>(room);
      status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out_.resize(out_.size() - z.avail_out);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        out_.resize(header_at);
        return core::fail(core::DomainError::storage(fmt::format("zlib: {}", zError(status))));
      }
    } while (z.avail_in > 0 || (last && status != Z_STREAM_END));
  }

  Entry entry{std::string(name),     static_cast<std::uint32_t>(crc),
              out_.size() - data_at, data.size(),
              taken_ + header_at,    zip64};
  patch32(out_, crc_at, entry.crc32);
  if (zip64) {
    // The two forms differ in order: ZIP64 holds the full size first, the classic header the
    // compressed size.
    patch64(out_, sizes_at, entry.size);
    patch64(out_, sizes_at + 8, entry.compressed_size);
  } else {
    patch32(out_, sizes_at, static_cast<std::uint32_t>(entry.compressed_size));
    patch32(out_, sizes_at + 4, static_cast<std::uint32_t>(entry.size));
  }
  entries_.push_back(std::move(entry));
  return {};
}

// After 1000 bytes are taken, the next entry starts at 0 in out_ but is recorded at offset 1000.
std::string ZipWriter::take() {
  taken_ += out_.size();
  return std::exchange(out_, {});
}

// Has to come after the last add, since it writes the directory of the entries gathered so far and
// forgets them. The directory starts where the data ends: at taken_ plus what out_ still holds.
std::string ZipWriter::finish() {
  append_zip_directory(out_, entries_, taken_ + out_.size());
  entries_.clear();
  return std::move(out_);
}

// The string may hold only the tail of the archive, or nothing yet, so the caller gives the
// directory's position in the whole archive; only the directory's size is measured here.
void append_zip_directory(std::string& out, std::span<const ZipWriter::Entry> entries,
                          std::uint64_t directory_offset) {
  const std::size_t directory_at = out.size();
  for (const auto& entry : entries) {
    // The ZIP64 extra field holds the values that the classic fields do
    // not, in this order; the sizes as the local header gave them.
    const bool large = entry.large || needs_64(entry.size) || needs_64(entry.compressed_size);
    std::string extra;
    if (large) {
      put64(extra, entry.size);
      put64(extra, entry.compressed_size);
    }
    // The offset is judged apart from the sizes: a small entry that starts at 5 GiB gets 8 bytes
    // here and an extra length of 12 below; with large sizes too, it is 24 and 28.
    if (needs_64(entry.offset)) put64(extra, entry.offset);
    const bool zip64 = !extra.empty();

    put32(out, kCentralHeader);
    put16(out, kMadeBy);
    put16(out, zip64 ? kNeedsZip64 : kNeedsDeflate);
    put16(out, name_flags(entry.name));
    put16(out, kDeflate);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, entry.crc32);
    put32(out, large ? kMax32 : static_cast<std::uint32_t>(entry.compressed_size));
    put32(out, large ? kMax32 : static_cast<std::uint32_t>(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(zip64 ? extra.size() + 4 : 0));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kUnixRegular644);
    put32(out, field32(entry.offset));
    out.append(entry.name);
    if (zip64) {
      put16(out, kZip64Extra);
      put16(out, static_cast<std::uint16_t>(extra.size()));
      out.append(extra);
    }
  }
  const std::uint64_t directory_size = out.size() - directory_at;
  const std::uint64_t count = entries.size();
  const std::uint64_t directory_end = directory_offset + directory_size;

  if (count > kMax16 || needs_64(directory_offset) || needs_64(directory_size)) {
    put32(out, kZip64End);
    // 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 = 44, the fields from kMadeBy to the directory offset.
    put64(out, 44);  // the size of the rest of this record
    put16(out, kMadeBy);
    put16(out, kNeedsZip64);
    put32(out, 0);  // this disk
    put32(out, 0);  // the disk the directory starts on
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64Locator);
    put32(out, 0);
    // The ZIP64 end record begins right behind the directory, so the directory's end is where the
    // locator must point.
    put64(out, directory_end);
    put32(out, 1);  // disks in all
  }
  // The classic end record is written in both cases and comes last; 70000 entries appear in it as
  // 65535, with the true count in the ZIP64 record.
  put32(out, kEnd);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put16(out, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
  put32(out, field32(directory_size));
  put32(out, field32(directory_offset));
  put16(out, 0);  // comment
}

}  // namespace brevano::documents
