// A fresh, fully migrated database in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "storage/db.hpp"
#include "storage/migrations.hpp"
#include "storage/settings.hpp"

namespace brevano::storage::testing {

// A temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brevano-store-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Pool::open(db_path());
    ASSERT_TRUE(opened) << opened.error().display();
    pool_ = *opened;
    auto migrated = run_migrations(*pool_);
    ASSERT_TRUE(migrated) << migrated.error().display();
  }

  std::string db_path() const { return (dir_.path() / "brevano.db").string(); }
  Pool& pool() { return *pool_; }

  // Runs SQL that the test needs for its setting, failing the test on error.
  void exec(std::string_view sql) {
    auto ran = pool_->execute(sql);
    ASSERT_TRUE(ran) << ran.error().display();
  }
  // Writes a company setting, failing the test on error.
  void set(std::string_view company, std::string_view key, std::string_view value) {
    auto written = set_setting(*pool_, company, key, value);
    ASSERT_TRUE(written) << written.error().display();
  }
  std::int64_t count(std::string_view sql) {
    auto value = pool_->fetch_one(sql, [](Row& row) { return row.integer_at(0); });
    EXPECT_TRUE(value) << value.error().display();
    return value ? *value : -1;
  }

  TempDir dir_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace brevano::storage::testing
