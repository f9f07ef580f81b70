// Golden files and schema checks for the XML writers' tests: a file read
// whole, and xmllint's verdict (--nonet: the schema and its imports come
// from the test data, never the network) on a text against a schema.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brevano::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when `xml` is valid against `schema`; else xmllint's messages. The
// text and the log are written into `dir`.
inline std::string schema_errors(const std::string& xml, const std::filesystem::path& schema,
                                 const std::filesystem::path& dir) {
  const auto file = dir / "checked.xml";
  const auto log = dir / "xmllint.log";
  std::ofstream(file, std::ios::binary) << xml;
  const std::string command = "xmllint --nonet --noout --schema '" + schema.string() + "' '" +
                              file.string() + "' > '" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) == 0) return {};
  return "xmllint failed:\n" + read_file(log);
}

}  // namespace brevano::testing
