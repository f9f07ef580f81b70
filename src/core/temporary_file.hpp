// A temporary file without a name: open for reading and writing and listed
// in no folder, so it goes with its last descriptor, whatever ends the
// request or the process, and nothing else can open it. For answers too
// large to build in memory: written from start to end, then sent.
//
// Not thread-safe; one writer per file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace brevano::core {

// Writes all of `bytes` at the descriptor's position, after short writes
// and interruptions too; the error of the write that failed, or none.
std::error_code write_all(int descriptor, std::string_view bytes);

class TemporaryFile {
 public:
  // A new empty file in `folder`: made unnamed (O_TMPFILE) where the file
  // system can, else created exclusively with mode 0600 and unlinked at once.
  // Fails (Storage, with the reason) when the folder takes no file.
  static Result<TemporaryFile> create_in(const std::filesystem::path& folder);
  // The same in the system's temporary folder (TMPDIR, else /tmp).
  static Result<TemporaryFile> create();

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Appends `bytes`. Fails (Storage, with the reason: a full disk, say).
  Result<void> append(std::string_view bytes);

  int descriptor() const { return descriptor_; }
  // Bytes appended so far.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over to the caller, who closes it; the file goes
  // with it.
  int release();

 private:
  explicit TemporaryFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace brevano::core
