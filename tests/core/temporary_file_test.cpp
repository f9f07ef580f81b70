// The unnamed temporary file: written in order, readable through its
// descriptor, never listed in its folder, gone with its descriptor, and a
// folder that takes no file is a Storage failure.
#include "core/temporary_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace brevano::core {
namespace {

namespace fs = std::filesystem;

class TemporaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("brevano-temporary-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read_all(int descriptor) {
    std::string bytes(1 << 16, '\0');
    const auto n = ::pread(descriptor, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

  fs::path folder_;
};

TEST_F(TemporaryFileTest, WrittenInOrderAndListedNowhere) {
  auto file = TemporaryFile::create_in(folder_);
  ASSERT_TRUE(file) << file.error().display();
  ASSERT_TRUE(file->append("PK"));
  ASSERT_TRUE(file->append(""));
  ASSERT_TRUE(file->append(std::string(40'000, 'x')));
  EXPECT_EQ(file->size(), 40'002u);
  EXPECT_EQ(read_all(file->descriptor()), "PK" + std::string(40'000, 'x'));
  EXPECT_TRUE(fs::is_empty(folder_));

  // Handed over, the descriptor stays open until its new owner closes it.
  const int descriptor = file->release();
  EXPECT_EQ(file->descriptor(), -1);
  { const TemporaryFile spent = std::move(*file); }
  EXPECT_EQ(read_all(descriptor).size(), 40'002u);
  EXPECT_EQ(::close(descriptor), 0);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(TemporaryFileTest, GoesWithItsDescriptor) {
  int descriptor = -1;
  {
    auto file = TemporaryFile::create_in(folder_);
    ASSERT_TRUE(file);
    descriptor = file->descriptor();
    EXPECT_NE(::fcntl(descriptor, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(TemporaryFileTest, AFolderThatTakesNoFileFails) {
  for (const fs::path& folder : {folder_ / "missing", fs::path("/proc/self")}) {
    auto file = TemporaryFile::create_in(folder);
    ASSERT_FALSE(file) << folder;
    EXPECT_EQ(file.error().kind(), DomainError::Kind::Storage) << folder;
  }
}

}  // namespace
}  // namespace brevano::core
