// ZipWriter: a ZIP archive made one whole entry at a time, every entry with
// the same fixed attributes so that an export of the same
// documents gives the same archive whatever the clock says:
//
//   deflate (method 8) at level 6, by zlib; last modified 1980-01-01
//   00:00:00 (DOS date 0x0021, time 0); Unix mode 100644 (a regular file
//   readable by all); no encryption, no extra fields, no data descriptors,
//   no comment; names as UTF-8, flagged as such (bit 11) when not ASCII.
//
// The records are the classic ones while the archive fits them. ZIP64
// records are written only where it does not: an entry whose sizes or
// offset reach 4 GiB gets the ZIP64 extra field that holds them, and an
// archive of more than 65,535 entries, or whose central directory starts or
// ends past 4 GiB, gets the ZIP64 end records. (Writing such an archive in
// the classic form would cut the counts and offsets short: a corrupt file.)
//
// The archive's bytes are held until taken: all of them at the end, or
// each entry's as soon as it is added, so that a large archive can go to a
// file while only the entry being made and the central directory stay in
// memory. Either way the bytes are the same.
//
// Not thread-safe; one writer per archive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace brevano::documents {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Compresses `data` and appends it as the entry `name`. Fails (Storage,
  // with the reason) when the name is longer than a ZIP record holds or
  // zlib fails; the archive then holds nothing of the entry.
  core::Result<void> add(std::string_view name, std::string_view data);

  // Hands over the archive's bytes made since the last take (or the
  // start); the caller keeps them in order. The offsets of later entries
  // go on counting from them.
  std::string take();

  // Appends the central directory and the end records and hands over the
  // archive's bytes not yet taken: the whole archive when nothing was. The
  // writer is spent afterwards.
  std::string finish();

  // What the central directory keeps of an entry.
  struct Entry {
    std::string name;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of its local header
    // The sizes went into ZIP64 fields: they might have reached 4 GiB.
    bool large = false;
  };

 private:
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  std::string out_;
  // Where out_ starts in the archive: the bytes taken before it.
  std::uint64_t taken_ = 0;
  std::vector<Entry> entries_;
};

// Appends the central directory of `entries`, starting at byte
// `directory_offset` of the archive, and the end records. Apart from the
// writer for the archives whose offsets no test can afford to reach.
void append_zip_directory(std::string& out, std::span<const ZipWriter::Entry> entries,
                          std::uint64_t directory_offset);

}  // namespace brevano::documents
