#include "documents/pdf_fonts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "documents/pdf_font_data.hpp"

namespace brevano::documents {

namespace {

// One font written out; the file is removed when the process ends normally.
class FontFile {
 public:
  FontFile(std::string_view stem, const unsigned char* data, std::size_t size)
      : stem_(stem), data_(data), size_(size) {}
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
  ~FontFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // The path of a complete copy, written again when it is gone or damaged.
  std::optional<std::string> path() {
    if (!path_.empty()) {
      struct stat info {};
      if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          static_cast<std::size_t>(info.st_size) == size_) {
        return path_;
      }
      ::unlink(path_.c_str());
      path_.clear();
    }
    if (!write()) return std::nullopt;
    return path_;
  }

 private:
  bool write() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir && *dir ? std::string(dir) : std::string("/tmp")) + "/brevano-" +
                          std::string(stem_) + "-XXXXXX";
    // mkstemp creates the file with mode 0600 and O_EXCL: no other user can
    // read it or have placed it there first.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < size_) {
      const ssize_t n = ::write(fd, data_ + written, size_ - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written != size_ || !closed) {
      ::unlink(pattern.c_str());
      return false;
    }
    path_ = std::move(pattern);
    return true;
  }

  std::string_view stem_;
  const unsigned char* data_;
  std::size_t size_;
  std::string path_;
};

}  // namespace

std::optional<FontFiles> font_files() {
  static std::mutex lock;
  static FontFile regular("dejavu-sans", font_data::dejavu_sans_book,
                          font_data::dejavu_sans_book_size);
  static FontFile bold("dejavu-sans-bold", font_data::dejavu_sans_bold,
                       font_data::dejavu_sans_bold_size);
  const std::lock_guard guard(lock);
  auto regular_path = regular.path();
  auto bold_path = bold.path();
  if (!regular_path || !bold_path) return std::nullopt;
  return FontFiles{std::move(*regular_path), std::move(*bold_path)};
}

}  // namespace brevano::documents
