/*
 * Keeps bytes in a file that has no name in any folder, so the system reclaims it once its last
 * descriptor closes. create_in opens the file, append adds to it and counts the size, and the
 * destructor closes it unless release has handed the descriptor over.
 */
#include "core/temporary_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace brevano::core {

namespace {

DomainError file_failed(std::string_view step, std::error_code error) {
  return DomainError::storage("temporary file: " + std::string(step) + ": " + error.message());
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code write_all(int descriptor, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // A signal arrived before any byte was written, so the same write is tried again.
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may take fewer bytes than asked; the loop goes on from there.
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Result<TemporaryFile> TemporaryFile::create_in(const std::filesystem::path& folder) {
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return TemporaryFile(unnamed);
  // File systems without unnamed files refuse with one of these; anything
  // else (no such folder, no room, no permission) would fail below as well.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail(file_failed("create", last_error()));
  }
  // mkostemp replaces the six X characters in place, so it needs a writable string.
  std::string name = (folder / "brevano-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600, O_EXCL
  if (named < 0) return fail(file_failed("create", last_error()));
  // Takes ownership before the unlink, so the descriptor is closed if that step fails.
  TemporaryFile file(named);
  if (::unlink(name.c_str()) != 0) return fail(file_failed("unlink", last_error()));
  return file;
}

Result<TemporaryFile> TemporaryFile::create() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return fail(file_failed("folder", error));
  return create_in(folder);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<void> TemporaryFile::append(std::string_view bytes) {
  // On failure size_ stays as it was, although some of the bytes may already be in the file.
  if (auto error = write_all(descriptor_, bytes)) return fail(file_failed("write", error));
  size_ += bytes.size();
  return {};
}

// The caller must close the returned descriptor; the -1 left behind makes the destructor skip it.
int TemporaryFile::release() {
  return std::exchange(descriptor_, -1);
}

}  // namespace brevano::core
