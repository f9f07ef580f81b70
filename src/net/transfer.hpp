// One outbound HTTP call as a curl easy handle: set up by the rules of
// HttpClient (http/https only, no redirects, TLS verified, both time-outs,
// headers checked, curl's own default headers off) and its outcome read back
// once curl has ended it. The blocking client runs it with
// curl_easy_perform, the transfer loop through curl's multi interface, so
// both keep exactly the same rules and report the same errors.
//
// Include only from .cpp files of this folder: it brings in curl.
// Thread-safety: one thread at a time. Neither copyable nor movable, since
// curl keeps pointers into it for the life of the handle.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>
#include <vector>

#include "net/curl_handles.hpp"
#include "net/http_client.hpp"

namespace brevano::net {

class Transfer {
 public:
  // Both must outlive the transfer.
  Transfer(const ClientOptions& options, const HttpRequest& request)
      : options_(options), request_(request) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks the method, the headers and the URL and sets the handle up;
  // nothing goes out yet. A refused request is InvalidRequest.
  std::expected<void, HttpError> prepare();

  CURL* handle() const { return handle_.get(); }

  // The answer, or the error, once curl has ended the transfer with `code`.
  HttpResult<HttpResponse> finish(CURLcode code);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

  const ClientOptions& options_;
  const HttpRequest& request_;
  UrlHandle url_;
  SlistHandle headers_;
  EasyHandle handle_;
  char error_text_[CURL_ERROR_SIZE] = {};

  // What the callbacks collect.
  int status_ = 0;
  std::vector<Header> received_headers_;
  std::string body_;
  bool too_large_ = false;
  // The head of a final answer arrived and the body is not wanted: the
  // transfer was ended on purpose.
  bool head_done_ = false;
  // The head of a final answer arrived whole.
  bool head_received_ = false;
};

}  // namespace brevano::net
