/*
 * Maps a request path to a file on disk in stages: serve settles the method and root, decodes the
 * path segment by segment, resolves the result and opens it. The root check runs on resolved
 * paths, because a symlink can lead elsewhere even when each segment looks harmless. Failures
 * after the method check share one bodiless 404, so the client can't tell a refused path from a
 * missing file.
 */
#include "http/static_files.hpp"

#include "core/text.hpp"
#include "http/extract.hpp"

namespace brevano::http {

namespace fs = std::filesystem;

namespace {

// `inner` lies in `root` or is `root` itself (both canonical).
bool lies_within(const fs::path& root, const fs::path& inner) {
  // Compares whole components, not characters: with root /srv/www, /srv/www2/a differs at the
  // third name, though a string prefix test would accept it.
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".pdf", "application/pdf"},   {".xml", "application/xml"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
  };
  // Just the last extension counts: "app.js.map" yields ".map", so application/json.
  const auto extension = file.extension().string();
  for (const auto& [suffix, type] : kTypes) {
    if (core::ascii_iequals(extension, suffix)) return type;
  }
  return "application/octet-stream";
}

Response StaticFiles::serve(const Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") {
    auto response = Response::empty(405);
    response.headers.add("Allow", "GET,HEAD");
    return response;
  }
  const auto not_found = Response::empty(404);
  if (!root_) return not_found;

  std::error_code ec;
  const auto root = fs::canonical(*root_, ec);
  if (ec) return not_found;

  // Build the candidate from the decoded segments, refusing any that could
  // climb out or be read as a separator on another platform.
  fs::path candidate = root;
  std::string_view rest = request.path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    // Splitting comes before decoding, so an encoded slash stays inside its segment and is refused
    // below.
    const auto raw = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const auto segment = percent_decode(raw);
    // Skipped segments add nothing: "/a//b/" becomes a/b under the root, and "/" leaves the root
    // itself.
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string::npos ||
        segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos) {
      return not_found;
    }
    candidate /= segment;
  }

  // canonical needs an existing path, so a missing file ends here.
  auto file = fs::canonical(candidate, ec);
  if (ec || !lies_within(root, file)) return not_found;
  if (fs::is_directory(file, ec)) {
    // The index file may itself be a symlink, hence the second check.
    file = fs::canonical(file / "index.html", ec);
    if (ec || !lies_within(root, file)) return not_found;
  }
  auto opened = OpenFile::open(file);
  if (!opened) return not_found;
  return Response::from_disk(std::move(opened), std::string(content_type_for(file)));
}

}  // namespace brevano::http
