/*
 * Builds the common kinds of answer and owns the descriptors of files sent from disk. An OpenFile
 * comes into being only through adopt(), which open() also uses, so each one holds a regular file
 * and the size it had at that moment.
 */
#include "http/response.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevano::http {

namespace {

Response with_type(int status, std::string body, std::string content_type) {
  Response response;
  response.status = status;
  response.headers.add("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

Response Response::json(std::string body, int status) {
  return with_type(status, std::move(body), "application/json");
}

Response Response::text(std::string body, int status) {
  return with_type(status, std::move(body), "text/plain; charset=utf-8");
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::file(std::string bytes, std::string content_type, int status) {
  return with_type(status, std::move(bytes), std::move(content_type));
}

Response Response::from_disk(std::shared_ptr<const OpenFile> file, std::string content_type) {
  Response response = with_type(200, {}, std::move(content_type));
  response.disk_file = std::move(file);
  return response;
}

std::shared_ptr<const OpenFile> OpenFile::open(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of programs the process executes; O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal before adopt() turns it away.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  return adopt(descriptor);
}

std::shared_ptr<const OpenFile> OpenFile::adopt(int descriptor) {
  struct stat status {};
  // Asks the descriptor, not a path, so type and size belong to the very file that is open, even
  // if its name has since been given to another.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<const OpenFile>(
      new OpenFile(descriptor, static_cast<std::uint64_t>(status.st_size)));
}

OpenFile::~OpenFile() {
  ::close(descriptor_);
}

}  // namespace brevano::http
