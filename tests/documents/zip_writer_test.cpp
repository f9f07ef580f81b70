// The ZIP writer against Info-ZIP's own reader (unzip -t, zipinfo -v) and
// against the records' bytes: the fixed attributes of every entry, classic
// records for an archive that fits them and ZIP64 records for one that does
// not.
#include "documents/zip_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/shell.hpp"

namespace brevano::documents {
namespace {

std::uint64_t read_le(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The output of a command, standard error included, and whether it
// exited with 0.
std::pair<bool, std::string> run(const std::string& command) {
  auto result = brevano::testing::run_shell(command + " 2>&1");
  return {result.ok, std::move(result.output)};
}

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevano-zip-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string save(const std::string& bytes) {
    const auto path = (dir_ / "archive.zip").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The archive of `count` small entries named 0.txt, 1.txt, ...
  static std::string archive_of(std::size_t count) {
    ZipWriter writer;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = std::to_string(i) + ".txt";
      EXPECT_TRUE(writer.add(name, name));
    }
    return writer.finish();
  }
  static bool has_zip64_end(std::string_view archive) {
    return archive.find(std::string_view("PK\x06\x06", 4)) != std::string_view::npos;
  }
  std::filesystem::path dir_;
};

TEST_F(ZipWriterTest, EntriesCarryTheFixedAttributes) {
  const std::string pdf = "%PDF-1.4\n" + std::string(5000, 'x') + "\n%%EOF\n";
  ZipWriter writer;
  ASSERT_TRUE(writer.add("2024-0001.pdf", pdf));
  ASSERT_TRUE(writer.add("Müller_7.pdf", "ü"));
  ASSERT_TRUE(writer.add("empty.csv", ""));
  ASSERT_TRUE(writer.add("index.csv", "nummer,datum\n"));
  const std::string archive = writer.finish();
  const std::string path = save(archive);

  const auto [tested, test_output] = run("unzip -t " + path);
  EXPECT_TRUE(tested) << test_output;
  EXPECT_NE(test_output.find("No errors detected"), std::string::npos) << test_output;
  const auto [listed, names] = run("zipinfo -1 " + path);
  EXPECT_TRUE(listed);
  EXPECT_EQ(names, "2024-0001.pdf\nMüller_7.pdf\nempty.csv\nindex.csv\n");
  EXPECT_EQ(run("unzip -p " + path + " 2024-0001.pdf").second, pdf);
  EXPECT_EQ(run("unzip -p " + path + " index.csv").second, "nummer,datum\n");

  const auto [described, output] = run("zipinfo -v " + path);
  EXPECT_TRUE(described) << output;
  // zipinfo aligns its values in columns; compare with single spaces.
  const std::string verbose = std::regex_replace(output, std::regex(" +"), " ");
  const auto occurrences = [&](std::string_view text) {
    std::size_t n = 0;
    for (auto at = verbose.find(text); at != std::string::npos; at = verbose.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const char* attribute :
       {"Unix file attributes (100644 octal): -rw-r--r--",
        "file last modified on (DOS date/time): 1980 Jan 1 00:00:00",
        "compression method: deflated", "file security status: not encrypted",
        "extended local header: no", "length of extra field: 0 bytes"}) {
    EXPECT_EQ(occurrences(attribute), 4u) << attribute << "\n" << verbose;
  }

  // Classic records only, and the bytes the attributes come from.
  EXPECT_FALSE(has_zip64_end(archive));
  ASSERT_EQ(read_le(archive, 0, 4), 0x04034b50u);
  EXPECT_EQ(read_le(archive, 4, 2), 20u);       // version needed
  EXPECT_EQ(read_le(archive, 6, 2), 0u);        // flags: ASCII name
  EXPECT_EQ(read_le(archive, 8, 2), 8u);        // deflate
  EXPECT_EQ(read_le(archive, 10, 2), 0u);       // time
  EXPECT_EQ(read_le(archive, 12, 2), 0x0021u);  // date
  EXPECT_EQ(read_le(archive, 28, 2), 0u);       // no extra field
  const std::size_t end = archive.size() - 22;
  ASSERT_EQ(read_le(archive, end, 4), 0x06054b50u);
  EXPECT_EQ(read_le(archive, end + 10, 2), 4u);  // entries
  EXPECT_EQ(read_le(archive, end + 20, 2), 0u);  // no comment
  std::size_t at = read_le(archive, end + 16, 4);
  for (const char* name : {"2024-0001.pdf", "Müller_7.pdf", "empty.csv", "index.csv"}) {
    ASSERT_EQ(read_le(archive, at, 4), 0x02014b50u) << name;
    EXPECT_EQ(read_le(archive, at + 8, 2), std::string_view(name).starts_with("M") ? 0x800u : 0u)
        << name;
    EXPECT_EQ(read_le(archive, at + 38, 4), 0100644u << 16) << name;
    const auto name_length = read_le(archive, at + 28, 2);
    EXPECT_EQ(archive.substr(at + 46, name_length), name);
    at += 46 + name_length + read_le(archive, at + 30, 2) + read_le(archive, at + 32, 2);
  }
  EXPECT_EQ(at, end);

  // The same entries give the same bytes: nothing depends on the clock.
  ZipWriter again;
  ASSERT_TRUE(again.add("2024-0001.pdf", pdf));
  ASSERT_TRUE(again.add("Müller_7.pdf", "ü"));
  ASSERT_TRUE(again.add("empty.csv", ""));
  ASSERT_TRUE(again.add("index.csv", "nummer,datum\n"));
  EXPECT_EQ(again.finish(), archive);
}

TEST_F(ZipWriterTest, BytesTakenAsEntriesAreAddedMakeTheSameArchive) {
  const std::pair<std::string, std::string> entries[] = {
      {"2024-0001.pdf", "%PDF-1.4\n" + std::string(50'000, 'x') + "\n%%EOF\n"},
      {"Müller_7.pdf", "ü"},
      {"empty.csv", ""},
      {"index.csv", "nummer,datum\n"},
  };
  ZipWriter whole;
  for (const auto& [name, data] : entries) ASSERT_TRUE(whole.add(name, data));
  const std::string archive = whole.finish();

  // Taken after every entry, after some, or before any was added: the
  // pieces in order are the archive, and each entry's bytes leave the
  // writer with it.
  for (const std::size_t every : {1u, 2u, 5u}) {
    ZipWriter writer;
    std::string pieces = writer.take();
    EXPECT_EQ(pieces, "");
    for (std::size_t i = 0; i < std::size(entries); ++i) {
      ASSERT_TRUE(writer.add(entries[i].first, entries[i].second));
      if ((i + 1) % every == 0) pieces += writer.take();
    }
    pieces += writer.finish();
    EXPECT_EQ(pieces, archive) << every;
  }
  const std::string path = save(archive);
  EXPECT_TRUE(run("unzip -tqq " + path).first);
}

TEST_F(ZipWriterTest, ArchivesPastTheClassicEntryCountAreZip64) {
  const std::string classic = archive_of(65'535);
  EXPECT_FALSE(has_zip64_end(classic));
  EXPECT_EQ(read_le(classic, classic.size() - 12, 2), 65'535u);

  const std::string large = archive_of(70'000);
  ASSERT_TRUE(has_zip64_end(large));
  // The classic end record says "see ZIP64"; the ZIP64 record holds the count.
  const std::size_t end = large.size() - 22;
  EXPECT_EQ(read_le(large, end + 10, 2), 0xffffu);
  const std::size_t locator = end - 20;
  ASSERT_EQ(read_le(large, locator, 4), 0x07064b50u);
  const std::size_t zip64_end = read_le(large, locator + 8, 8);
  ASSERT_EQ(read_le(large, zip64_end, 4), 0x06064b50u);
  EXPECT_EQ(read_le(large, zip64_end + 32, 8), 70'000u);

  const std::string path = save(large);
  const auto [tested, output] = run("unzip -tqq " + path);
  EXPECT_TRUE(tested) << output.substr(0, 2000);
  const auto [listed, names] = run("zipinfo -1 " + path + " | wc -l");
  EXPECT_TRUE(listed);
  EXPECT_EQ(names, "70000\n");
  EXPECT_EQ(run("unzip -p " + path + " 69999.txt").second, "69999.txt");
}

TEST_F(ZipWriterTest, OffsetsPastFourGibibytesGoIntoZip64Fields) {
  // An archive this large cannot be built in a test; its directory can.
  const std::uint64_t far = 0x1'2345'6789ull;
  const ZipWriter::Entry entries[] = {
      {"near.pdf", 1, 10, 20, 0, false},
      {"far.pdf", 2, 30, 40, far, false},
  };
  std::string directory;
  append_zip_directory(directory, entries, far + 100);

  // The near entry: classic fields, no extra.
  EXPECT_EQ(read_le(directory, 6, 2), 20u);
  EXPECT_EQ(read_le(directory, 20, 4), 10u);
  EXPECT_EQ(read_le(directory, 30, 2), 0u);
  EXPECT_EQ(read_le(directory, 42, 4), 0u);
  // The far entry: its offset alone moves into the ZIP64 extra field.
  const std::size_t second = 46 + 8;
  ASSERT_EQ(read_le(directory, second, 4), 0x02014b50u);
  EXPECT_EQ(read_le(directory, second + 6, 2), 45u);
  EXPECT_EQ(read_le(directory, second + 20, 4), 30u);
  EXPECT_EQ(read_le(directory, second + 24, 4), 40u);
  EXPECT_EQ(read_le(directory, second + 30, 2), 12u);
  EXPECT_EQ(read_le(directory, second + 42, 4), 0xffffffffu);
  const std::size_t extra = second + 46 + 7;
  EXPECT_EQ(read_le(directory, extra, 2), 1u);
  EXPECT_EQ(read_le(directory, extra + 2, 2), 8u);
  EXPECT_EQ(read_le(directory, extra + 4, 8), far);

  // The directory itself starts past 4 GiB: ZIP64 end records point at it.
  const std::size_t zip64_end = extra + 12;
  ASSERT_EQ(read_le(directory, zip64_end, 4), 0x06064b50u);
  EXPECT_EQ(read_le(directory, zip64_end + 24, 8), 2u);
  EXPECT_EQ(read_le(directory, zip64_end + 40, 8), zip64_end);  // directory size
  EXPECT_EQ(read_le(directory, zip64_end + 48, 8), far + 100);
  ASSERT_EQ(read_le(directory, zip64_end + 56, 4), 0x07064b50u);
  EXPECT_EQ(read_le(directory, zip64_end + 64, 8), far + 100 + zip64_end);
  const std::size_t end = zip64_end + 56 + 20;
  ASSERT_EQ(read_le(directory, end, 4), 0x06054b50u);
  EXPECT_EQ(read_le(directory, end + 10, 2), 2u);
  EXPECT_EQ(read_le(directory, end + 16, 4), 0xffffffffu);
  EXPECT_EQ(directory.size(), end + 22);
}

TEST_F(ZipWriterTest, OverlongNamesAreRefused) {
  ZipWriter writer;
  auto refused = writer.add(std::string(70'000, 'a'), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
  ASSERT_TRUE(writer.add("ok.txt", "x"));
  const std::string path = save(writer.finish());
  EXPECT_TRUE(run("unzip -tqq " + path).first);
}

}  // namespace
}  // namespace brevano::documents
