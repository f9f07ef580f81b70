// Response: what a handler, a layer or the static service answers. Plain
// value type; the server writes it, adding Content-Length and Connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "http/headers.hpp"

namespace brevano::http {

// A file opened for sending. The server sends it straight from disk, so a
// large file neither sits in memory nor holds a thread while a slow client
// reads it. The descriptor closes with the last Response that holds it.
class OpenFile {
 public:
  // Nothing when the file cannot be opened or is no regular file.
  static std::shared_ptr<const OpenFile> open(const std::filesystem::path& file);
  // Takes over `descriptor`, open for reading on a file written for this
  // answer (an unnamed temporary file, say), which is sent from its start
  // whatever the descriptor's position. Nothing, and the descriptor closed,
  // when it is no regular file.
  static std::shared_ptr<const OpenFile> adopt(int descriptor);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int descriptor() const { return descriptor_; }
  std::uint64_t size() const { return size_; }

 private:
  OpenFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
  int descriptor_;
  std::uint64_t size_;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Sent instead of `body` when set (static files, archives written to a
  // temporary file).
  std::shared_ptr<const OpenFile> disk_file;
  // Why a 500 answer failed (the error's debug form), for the server's one
  // log line; never sent.
  std::string cause;

  // `body` is already serialised JSON; Content-Type "application/json".
  static Response json(std::string body, int status = 200);
  // Content-Type "text/plain; charset=utf-8".
  static Response text(std::string body, int status = 200);
  // No body and no Content-Type.
  static Response empty(int status);
  // File contents with their media type (downloads, static files).
  static Response file(std::string bytes, std::string content_type, int status = 200);
  // An open file with its media type, sent from disk.
  static Response from_disk(std::shared_ptr<const OpenFile> file, std::string content_type);
};

}  // namespace brevano::http
