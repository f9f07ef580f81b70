// curl handles as owning pointers, and curl's one global initialisation, for
// the two places that speak through curl (the HTTP client and the SMTP
// channel). Include only from .cpp files: curl stays out of public headers.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace brevano::net {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, CurlDeleter>;

// curl_global_init is not safe to race with the first handles, so it runs
// once per process, whichever thread needs curl first.
CURLcode curl_global_ready();

}  // namespace brevano::net
