/*
 * Turns the build's path macros into path objects, each built on first call and then shared.
 */
#include "support/paths.hpp"

namespace brevano::testing {

const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir = BREVANO_SOURCE_DIR;
  return dir;
}

const std::filesystem::path& test_data_dir() {
  static const std::filesystem::path dir = BREVANO_TEST_DATA;
  return dir;
}

}  // namespace brevano::testing
