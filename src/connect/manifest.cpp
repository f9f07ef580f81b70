#include "connect/manifest.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>
#include <variant>

namespace brevano::connect {

namespace {

namespace fs = std::filesystem;

// ---- a strict reader for the little JSON a manifest holds ----------------
//
// Objects keep their members in order with repeats, so the record reader can
// refuse a repeated key; numbers are kept as text since no field holds one.

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;
struct Json {
  std::variant<std::nullptr_t, bool, std::string /*number*/, std::string /*string*/,
               std::unique_ptr<JsonArray>, std::unique_ptr<JsonObject>>
      value;
  const std::string* string() const { return value.index() == 3 ? &std::get<3>(value) : nullptr; }
  const JsonArray* array() const { return value.index() == 4 ? std::get<4>(value).get() : nullptr; }
  const JsonObject* object() const {
    return value.index() == 5 ? std::get<5>(value).get() : nullptr;
  }
};

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = b0 < 0x80             ? 1
                         : (b0 & 0xE0) == 0xC0 ? 2
                         : (b0 & 0xF0) == 0xE0 ? 3
                         : (b0 & 0xF8) == 0xF0 ? 4
                                               : 0;
    if (length == 0 || text.size() - i < length) return false;
    char32_t code = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      code = (code << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // One value followed by nothing but white space.
  std::optional<Json> document() {
    auto value = parse_value(0);
    skip_space();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 128;

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool eat(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Json> parse_value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    Json out;
    if (c == 'n' && literal("null")) {
      out.value = nullptr;
    } else if (c == 't' && literal("true")) {
      out.value = true;
    } else if (c == 'f' && literal("false")) {
      out.value = false;
    } else if (c == '"') {
      auto text = parse_string();
      if (!text) return std::nullopt;
      out.value.emplace<3>(std::move(*text));
    } else if (c == '[') {
      ++pos_;
      auto array = std::make_unique<JsonArray>();
      if (!eat(']')) {
        do {
          auto item = parse_value(depth + 1);
          if (!item) return std::nullopt;
          array->push_back(std::move(*item));
        } while (eat(','));
        if (!eat(']')) return std::nullopt;
      }
      out.value = std::move(array);
    } else if (c == '{') {
      ++pos_;
      auto object = std::make_unique<JsonObject>();
      if (!eat('}')) {
        do {
          skip_space();
          if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
          auto key = parse_string();
          if (!key || !eat(':')) return std::nullopt;
          auto item = parse_value(depth + 1);
          if (!item) return std::nullopt;
          object->emplace_back(std::move(*key), std::move(*item));
        } while (eat(','));
        if (!eat('}')) return std::nullopt;
      }
      out.value = std::move(object);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto number = parse_number();
      if (!number) return std::nullopt;
      out.value.emplace<2>(std::move(*number));
    } else {
      return std::nullopt;
    }
    return out;
  }

  std::optional<std::string> parse_number() {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<char32_t> hex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::optional<std::string> parse_string() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto code = hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- record reading: an object with every field, or an array in order ----

// The named fields of an object, each at most once; other keys are ignored.
std::optional<std::map<std::string, const Json*>> fields_of(
    const Json& value, std::initializer_list<const char*> names) {
  std::map<std::string, const Json*> found;
  if (const auto* object = value.object()) {
    for (const auto& [key, item] : *object) {
      bool named = false;
      for (const char* name : names) named = named || key == name;
      if (!named) continue;
      if (!found.emplace(key, &item).second) return std::nullopt;  // repeated key
    }
    if (found.size() != names.size()) return std::nullopt;
    return found;
  }
  if (const auto* array = value.array()) {
    if (array->size() != names.size()) return std::nullopt;
    std::size_t i = 0;
    for (const char* name : names) found.emplace(name, &(*array)[i++]);
    return found;
  }
  return std::nullopt;
}

std::optional<ContractVersion> version_of(const Json* value) {
  const auto* text = value->string();
  if (!text) return std::nullopt;
  const auto version = parse_contract_version(*text);
  if (!version) return std::nullopt;
  return *version;
}

// ---- writing --------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The number rule of contract versions: optional "+", digits, at most 65535.
std::optional<std::uint16_t> version_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> real_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

std::string ContractVersion::to_text() const {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::expected<ContractVersion, std::string> parse_contract_version(std::string_view text) {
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
    if (!base->empty() && base->back() == '/') return *base + "Vantor";
    return *base + "/Vantor";
  }
  return "/var/lib/vantor";
}

std::string manifest_json(const AppManifest& manifest) {
  std::string out = "{\n  \"app\": ";
  append_json_string(out, manifest.app);
  out += ",\n  \"app_version\": ";
  append_json_string(out, manifest.app_version);
  out += ",\n  \"base_url\": ";
  append_json_string(out, manifest.base_url);
  out += ",\n  \"contract\": {\n    \"min\": ";
  append_json_string(out, manifest.contract.min.to_text());
  out += ",\n    \"max\": ";
  append_json_string(out, manifest.contract.max.to_text());
  out += "\n  },\n  \"capabilities\": ";
  if (manifest.capabilities.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < manifest.capabilities.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      append_json_string(out, manifest.capabilities[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

std::optional<AppManifest> parse_manifest(std::string_view json) {
  if (!valid_utf8(json)) return std::nullopt;
  const auto document = Reader(json).document();
  if (!document) return std::nullopt;
  const auto fields =
      fields_of(*document, {"app", "app_version", "base_url", "contract", "capabilities"});
  if (!fields) return std::nullopt;
  AppManifest manifest;
  const auto text = [&](const char* name, std::string& into) {
    const auto* value = fields->at(name)->string();
    if (value) into = *value;
    return value != nullptr;
  };
  if (!text("app", manifest.app) || !text("app_version", manifest.app_version) ||
      !text("base_url", manifest.base_url)) {
    return std::nullopt;
  }
  const auto contract = fields_of(*fields->at("contract"), {"min", "max"});
  if (!contract) return std::nullopt;
  const auto min = version_of(contract->at("min"));
  const auto max = version_of(contract->at("max"));
  if (!min || !max) return std::nullopt;
  manifest.contract = {*min, *max};
  const auto* capabilities = fields->at("capabilities")->array();
  if (!capabilities) return std::nullopt;
  for (const auto& item : *capabilities) {
    const auto* value = item.string();
    if (!value) return std::nullopt;
    manifest.capabilities.push_back(*value);
  }
  return manifest;
}

core::Result<void> write_manifest_file(const AppManifest& manifest) {
  const fs::path dir = manifest_dir();
  std::error_code error;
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
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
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
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    // "x.json" only: not ".json" (a hidden name, no extension), not "x.JSON".
    if (path.extension() != ".json" || path.stem().empty()) continue;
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
  for (auto& manifest : read_manifests()) {
    if (manifest.app == app) return std::move(manifest);
  }
  return std::nullopt;
}

}  // namespace brevano::connect
