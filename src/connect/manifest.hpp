// Discovery manifests: one small JSON file per application of the product
// family, in one shared folder, through which programs on the same machine
// find each other. We write our own at every start; the ledger coupling reads
// the folder to find the bookkeeping service.
//
// Plain blocking file-system calls without caching or locking; safe on any
// thread (concurrent writers of one file may interleave, as the format allows).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace brevano::connect {

// A coupling-contract version, written "major.minor" in every JSON document.
struct ContractVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  std::string to_text() const;
  friend bool operator==(const ContractVersion&, const ContractVersion&) = default;
};

// "1.0" and "+1.+0" read; on failure the message names the whole text:
// "invalid contract version: x", "invalid major in contract version: x",
// "invalid minor in contract version: x".
std::expected<ContractVersion, std::string> parse_contract_version(std::string_view text);

// No rule ties min to max: a reversed range is kept as read.
struct ContractRange {
  ContractVersion min;
  ContractVersion max;
  friend bool operator==(const ContractRange&, const ContractRange&) = default;
};

// The content of one manifest file; fields in the order of the file's keys.
struct AppManifest {
  std::string app;  // also the file name without ".json"
  std::string app_version;
  std::string base_url;
  ContractRange contract;
  std::vector<std::string> capabilities;
  friend bool operator==(const AppManifest&, const AppManifest&) = default;
};

// Looks up an environment variable: nullopt when absent or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The manifest folder, decided anew at every use: VANTOR_MANIFEST_DIR as it
// stands; else the subfolder "Vantor" of $ProgramData; else /var/lib/vantor,
// the machine-wide state folder on Linux.
std::string manifest_dir();
std::string manifest_dir(const EnvLookup& env);

// The file's bytes: pretty JSON, two spaces per level, no final line break.
std::string manifest_json(const AppManifest& manifest);
// Reads one file's content; nullopt when it is not a complete manifest.
std::optional<AppManifest> parse_manifest(std::string_view json);

// Creates the folder with its parents and writes "<app>.json", replacing an
// existing file. Internal(<file-system error text>) when either step fails.
core::Result<void> write_manifest_file(const AppManifest& manifest);

// Every readable manifest in the folder, in the order the folder lists them;
// unreadable entries are skipped silently and a missing folder gives none.
std::vector<AppManifest> read_manifests();
// The first manifest whose `app` equals `app` byte for byte.
std::optional<AppManifest> find_manifest(std::string_view app);

}  // namespace brevano::connect
