/*
 * Decides from the version and headers whether a request's framing is acceptable: one pass gathers
 * what the Host, Content-Length and Transfer-Encoding fields say, and the tests after it judge the
 * result.
 */
#include "http/framing.hpp"

#include "core/text.hpp"

namespace brevano::http {

namespace {

std::string_view trim_ows(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

bool has_sound_framing(unsigned version, const Headers& headers) {
  std::size_t hosts = 0;
  std::size_t encodings = 0;
  bool length = false;
  bool chunked = false;
  for (const auto& [name, value] : headers) {
    if (core::ascii_iequals(name, "host")) {
      ++hosts;
    } else if (core::ascii_iequals(name, "content-length")) {
      length = true;
    } else if (core::ascii_iequals(name, "transfer-encoding")) {
      ++encodings;
      // Each such field overwrites the last one's result, which is enough because more than one is
      // refused below. The whole value is compared, so "gzip, chunked" does not count.
      chunked = core::ascii_iequals(trim_ows(value), "chunked");
    }
  }
  if (hosts > 1 || (version >= 11 && hosts == 0)) return false;
  if (encodings == 0) return true;
  return version >= 11 && encodings == 1 && chunked && !length;
}

}  // namespace brevano::http
