/*
 * Writes this program's manifest into the shared folder and reads the ones found there. Both
 * directions start from manifest_dir, so writer and readers agree on the place as long as the
 * environment stays the same. Reading takes two steps: the JSON is decoded into RawManifest with
 * the versions still as text, then parse_contract_version turns them into numbers. Writing reports
 * its failures to the caller, whereas reading leaves out what it cannot use.
 */
#include "connect/manifest.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"

namespace brevano::connect {

namespace {

namespace fs = std::filesystem;

// The file's shape before the contract versions are read: the record reader
// takes the object form (every key once, unknown keys ignored) and the array
// form alike.
struct RawContract {
  std::string min;
  std::string max;
};
struct RawManifest {
  std::string app;
  std::string app_version;
  std::string base_url;
  RawContract contract;
  std::vector<std::string> capabilities;
};

}  // namespace
}  // namespace brevano::connect

namespace brevano::json {

// A specialisation must be declared in a namespace that encloses its template, which is why
// brevano::connect is closed above and opened again below.
template <>
struct Record<connect::RawContract> {
  static constexpr std::string_view name = "ContractRange";
  static inline const auto fields = std::tuple{
      required("min", &connect::RawContract::min),
      required("max", &connect::RawContract::max),
  };
};

// Each key is required, so a file without "capabilities" is refused as a whole, while an empty
// list is accepted.
template <>
struct Record<connect::RawManifest> {
  static constexpr std::string_view name = "AppManifest";
  static inline const auto fields = std::tuple{
      required("app", &connect::RawManifest::app),
      required("app_version", &connect::RawManifest::app_version),
      required("base_url", &connect::RawManifest::base_url),
      required("contract", &connect::RawManifest::contract),
      required("capabilities", &connect::RawManifest::capabilities),
  };
};

}  // namespace brevano::json

namespace brevano::connect {
namespace {

// The number rule of contract versions: optional "+", digits, at most 65535.
std::optional<std::uint16_t> version_number(std::string_view text) {
  // Only one sign is removed: "++1" still holds a "+" and fails in the loop, and a lone "+" fails
  // the empty test that follows.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing inside the loop keeps the sum from overflowing however many digits come: value is at
    // most 65535 before a step, so it reaches at most 655359, which fits in 32 bits. "70000" is
    // refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> real_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
  // variable that is set but empty counts as present.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// On Linux, error 2 reads "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

std::string ContractVersion::to_text() const {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::expected<ContractVersion, std::string> parse_contract_version(std::string_view text) {
  // The split is at the first dot, so "1.2.3" gives the major "1" and the minor "2.3", which is
  // then refused for its second dot.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    return std::unexpected("invalid contract version: " + std::string(text));
  }
  const auto major = version_number(text.substr(0, dot));
  if (!major) return std::unexpected("invalid major in contract version: " + std::string(text));
  const auto minor = version_number(text.substr(dot + 1));
  if (!minor) return std::unexpected("invalid minor in contract version: " + std::string(text));
  return ContractVersion{*major, *minor};
}

std::string manifest_dir() {
  return manifest_dir(real_env);
}

std::string manifest_dir(const EnvLookup& env) {
  if (auto dir = env("VANTOR_MANIFEST_DIR")) return std::move(*dir);
  if (auto base = env("ProgramData")) {
    // The empty test must come first, as back() on an empty string is undefined. Both "/data" and
    // "/data/" lead to "/data/Vantor".
    if (!base->empty() && base->back() == '/') return *base + "Vantor";
    return *base + "/Vantor";
  }
  return "/var/lib/vantor";
}

std::string manifest_json(const AppManifest& manifest) {
  std::string out = "{\n  \"app\": ";
  json::append_string(out, manifest.app);
  out += ",\n  \"app_version\": ";
  json::append_string(out, manifest.app_version);
  out += ",\n  \"base_url\": ";
  json::append_string(out, manifest.base_url);
  out += ",\n  \"contract\": {\n    \"min\": ";
  json::append_string(out, manifest.contract.min.to_text());
  out += ",\n    \"max\": ";
  json::append_string(out, manifest.contract.max.to_text());
  out += "\n  },\n  \"capabilities\": ";
  // An empty list stays on one line as "[]"; otherwise each entry gets a line of its own.
  if (manifest.capabilities.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < manifest.capabilities.size(); ++i) {
      // The separator goes before an entry, not after it, so no comma follows the last one, which
      // JSON would not allow.
      out += i == 0 ? "\n    " : ",\n    ";
      json::append_string(out, manifest.capabilities[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

std::optional<AppManifest> parse_manifest(std::string_view json) {
  const auto raw = json::decode<RawManifest>(json, json::EndMode::OnlyWhiteSpace);
  if (!raw) return std::nullopt;
  const auto min = parse_contract_version(raw->contract.min);
  const auto max = parse_contract_version(raw->contract.max);
  if (!min || !max) return std::nullopt;
  // The members are filled by position, and the first three are all strings, so this order must
  // follow the declaration of AppManifest.
  return AppManifest{raw->app, raw->app_version, raw->base_url, {*min, *max}, raw->capabilities};
}

core::Result<void> write_manifest_file(const AppManifest& manifest) {
  const fs::path dir = manifest_dir();
  std::error_code error;
  // A folder that already exists is no error here, so the error code is tested and not the
  // returned bool.
  fs::create_directories(dir, error);
  if (error) {
    return core::fail(core::DomainError::internal("cannot create " + dir.string() + ": " +
                                                  os_error_text(error.value())));
  }
  const fs::path file = dir / (manifest.app + ".json");
  const std::string bytes = manifest_json(manifest);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    return core::fail(
        core::DomainError::internal("cannot write " + file.string() + ": " + os_error_text(errno)));
  }
  // fwrite may only fill a buffer, so a full disk can show up as late as fclose; both results
  // count. The file is closed after a failed write too, which releases the handle.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved at once because fclose may overwrite errno; the message below uses this value when the
  // write failed and the later one when only the close did.
  const int write_error = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    return core::fail(core::DomainError::internal("cannot write " + file.string() + ": " +
                                                  os_error_text(written ? errno : write_error)));
  }
  return {};
}

std::vector<AppManifest> read_manifests() {
  std::vector<AppManifest> manifests;
  std::error_code error;
  fs::directory_iterator it(manifest_dir(), error);
  if (error) return manifests;
  // increment reports through the error code where ++ would throw. If the listing fails part-way,
  // the manifests read so far are still returned.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    // "x.json" only: not ".json" (a hidden name, no extension), not "x.JSON".
    if (path.extension() != ".json" || path.stem().empty()) continue;
    // A separate error code, so that a failed type check on one entry does not look like a failed
    // listing and end the loop.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    if (auto manifest = parse_manifest(bytes)) manifests.push_back(std::move(*manifest));
  }
  return manifests;
}

std::optional<AppManifest> find_manifest(std::string_view app) {
  // The whole folder is read before the first comparison, and the match is on the "app" value
  // inside the file, not on its file name.
  for (auto& manifest : read_manifests()) {
    if (manifest.app == app) return std::move(manifest);
  }
  return std::nullopt;
}

}  // namespace brevano::connect
