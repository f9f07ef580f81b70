// Where the tests find their files: the source tree they were built from and
// its test data folder. Kept out of the compile flags of the test files, so
// builds of several checkouts share their compiled objects.
#pragma once

#include <filesystem>

namespace brevano::testing {

const std::filesystem::path& source_dir();
const std::filesystem::path& test_data_dir();

}  // namespace brevano::testing
