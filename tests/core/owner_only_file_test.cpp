// The owner-only file writer: content replaced whole, mode 0600 whatever the
// file had, a symbolic link replaced rather than followed, and a failure
// that leaves nothing behind.
#include "core/owner_only_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brevano::core {
namespace {

namespace fs = std::filesystem;

class OwnerOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("brevano-owner-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
};

TEST_F(OwnerOnlyFileTest, ReplacesContentOwnerOnly) {
  const fs::path file = folder_ / "pw.txt";
  { std::ofstream(file) << "older and longer content"; }
  fs::permissions(file, fs::perms::all);
  EXPECT_FALSE(write_owner_only(file, "new\n"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read(file), "new\n");
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(OwnerOnlyFileTest, ReplacesASymlinkWithoutFollowingIt) {
  const fs::path link = folder_ / "link.txt";
  fs::create_symlink(folder_ / "elsewhere.txt", link);
  EXPECT_FALSE(write_owner_only(link, "x"));
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.txt"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read(link), "x");
}

TEST_F(OwnerOnlyFileTest, FailureLeavesNothingBehind) {
  // A folder where the file should be: the rename fails after the write.
  fs::create_directories(folder_ / "taken" / "inside");
  EXPECT_TRUE(write_owner_only(folder_ / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(folder_ / "taken" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  // A missing folder: nothing can be created.
  EXPECT_TRUE(write_owner_only(folder_ / "missing" / "pw.txt", "x"));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace brevano::core
