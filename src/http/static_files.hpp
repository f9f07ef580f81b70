// StaticFiles: the service behind every path that no route takes. GET and
// HEAD get the file that the path names inside the root folder, or a
// folder's "index.html"; a path that names no file gets 404 with an empty
// body; other methods get 405 with `Allow: GET,HEAD`. No path can reach
// outside the root: the decoded path is refused when a segment is ".." or
// holds a backslash or NUL, and the resolved file (symlinks followed) must
// still lie under the resolved root.
//
// Without a root (not configured yet) every request gets 404. Stateless
// apart from the root; safe from many threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brevano::http {

class StaticFiles {
 public:
  StaticFiles() = default;
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

  Response serve(const Request& request) const;

 private:
  std::optional<std::filesystem::path> root_;
};

// The media type served for a file name, by its extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace brevano::http
