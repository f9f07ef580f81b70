#include "core/owner_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/temporary_file.hpp"

namespace brevano::core {

namespace {

std::error_code os_error(int error_number) {
  return {error_number, std::generic_category()};
}

}  // namespace

std::error_code write_owner_only(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = (path.parent_path() / (path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // mode 0600, O_EXCL
  if (fd < 0) return os_error(errno);
  const auto give_up = [&](std::error_code error) {
    ::unlink(temp.c_str());
    return error;
  };
  auto failed = write_all(fd, bytes);
  // fchmod as well: mkstemp's mode is not promised by every C library.
  if (!failed && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) failed = os_error(errno);
  if (failed) {
    ::close(fd);
    return give_up(failed);
  }
  if (::close(fd) != 0) return give_up(os_error(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(os_error(errno));
  // Make the rename itself durable; a failure here loses nothing we can mend.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace brevano::core
