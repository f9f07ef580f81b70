/*
 * Checks the manifest files through which applications announce their address and contract
 * versions: parsing versions, choosing the folder, writing and reading the JSON, and listing a
 * folder. The first tests work on plain values, with the environment passed in as a function. The
 * folder tests use the real file system and set VANTOR_MANIFEST_DIR in a fixture, which gives each
 * test its own path and removes it afterwards. Writing and reading are also checked against each
 * other, so both sides must keep the same JSON form.
 */
#include "connect/manifest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace brevano::connect {
namespace {

namespace fs = std::filesystem;

AppManifest sample(std::string app = "brevano") {
  return {std::move(app), "0.3.0", "http://127.0.0.1:8090", {{1, 0}, {1, 0}}, {}};
}

// All but the minimum version is valid, so that text alone decides whether the manifest can be
// read. It goes in without escaping and must not contain a quote or backslash.
std::string manifest_with_min(const std::string& min) {
  return R"({"app":"kastrel","app_version":"2","base_url":"http://x","contract":{"min":")" + min +
         R"(","max":"1.0"},"capabilities":[]})";
}

TEST(ContractVersion, ParsesByTheNumberRule) {
  struct Case {
    std::string text;
    std::optional<ContractVersion> version;
    std::string error;
  };
  // The text is split at the first dot: 1.0.0 gives major 1 and minor 0.0, so the minor is blamed.
  // Each part needs at least one digit, may have a plus sign and leading zeros, and may not have a
  // minus or a blank. 65535 is the largest major accepted. Without a dot the message is the
  // general one.
  const Case cases[] = {
      {"1.0", ContractVersion{1, 0}, ""},
      {"+1.+0", ContractVersion{1, 0}, ""},
      {"01.00", ContractVersion{1, 0}, ""},
      {"65535.7", ContractVersion{65535, 7}, ""},
      {"1", std::nullopt, "invalid contract version: 1"},
      {"", std::nullopt, "invalid contract version: "},
      {"65536.0", std::nullopt, "invalid major in contract version: 65536.0"},
      {"-1.0", std::nullopt, "invalid major in contract version: -1.0"},
      {".5", std::nullopt, "invalid major in contract version: .5"},
      {"+.5", std::nullopt, "invalid major in contract version: +.5"},
      {" 1.0", std::nullopt, "invalid major in contract version:  1.0"},
      {"1.0.0", std::nullopt, "invalid minor in contract version: 1.0.0"},
      {"1.", std::nullopt, "invalid minor in contract version: 1."},
      {"1.x", std::nullopt, "invalid minor in contract version: 1.x"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_contract_version(c.text);
    if (c.version) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.version) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  // The extra parentheses keep the comma inside the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ((ContractVersion{1, 0}).to_text(), "1.0");
}

TEST(ManifestDir, FollowsTheFolderRule) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string dir;
  };
  // VANTOR_MANIFEST_DIR goes before ProgramData and is used exactly as given, blanks included.
  // Being set to an empty string still counts as set, so the last case does not fall back to the
  // default folder. ProgramData gets a subfolder, without a double slash when it already ends in
  // one.
  const Case cases[] = {
      {{}, "/var/lib/vantor"},
      {{{"ProgramData", "/srv/data"}}, "/srv/data/Vantor"},
      {{{"ProgramData", "/srv/data/"}}, "/srv/data/Vantor"},
      {{{"VANTOR_MANIFEST_DIR", " /tmp/m "}, {"ProgramData", "/srv"}}, " /tmp/m "},
      {{{"VANTOR_MANIFEST_DIR", ""}}, ""},
  };
  for (const auto& c : cases) {
    // Tells a variable that is absent (nullopt) from one that is set but empty, a difference the
    // folder rule depends on.
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(manifest_dir(env), c.dir);
  }
}

TEST(ManifestJson, IsPrettyWithVersionsAsStrings) {
  // The exact text matters: two blanks for each level, an empty list on one line and no line end
  // after the last brace.
  EXPECT_EQ(manifest_json(sample()),
            "{\n"
            "  \"app\": \"brevano\",\n"
            "  \"app_version\": \"0.3.0\",\n"
            "  \"base_url\": \"http://127.0.0.1:8090\",\n"
            "  \"contract\": {\n"
            "    \"min\": \"1.0\",\n"
            "    \"max\": \"1.0\"\n"
            "  },\n"
            "  \"capabilities\": []\n"
            "}");
  // Holds a quote, a backslash and a line end, the three characters that must come out escaped.
  AppManifest other = sample("we\"ird\\\n");
  other.capabilities = {"book", "test"};
  EXPECT_EQ(manifest_json(other),
            "{\n"
            "  \"app\": \"we\\\"ird\\\\\\n\",\n"
            "  \"app_version\": \"0.3.0\",\n"
            "  \"base_url\": \"http://127.0.0.1:8090\",\n"
            "  \"contract\": {\n"
            "    \"min\": \"1.0\",\n"
            "    \"max\": \"1.0\"\n"
            "  },\n"
            "  \"capabilities\": [\n"
            "    \"book\",\n"
            "    \"test\"\n"
            "  ]\n"
            "}");
  // Reading back what was written must restore the escaped name and the filled list as well.
  EXPECT_EQ(parse_manifest(manifest_json(other)), other);
}

TEST(ParseManifest, AcceptsAndRefusesByTheReadingRules) {
  struct Case {
    std::string json;
    bool readable;
  };
  // The array forms need all five elements, just as an object needs its capabilities. A maximum of
  // 0.9 below a minimum of 1.0 is still readable, because reading does not compare the two. White
  // space after the value is allowed, a second value is not, and neither is a byte that is not
  // valid UTF-8.
  const Case cases[] = {
      {manifest_with_min("1.0"), true},
      {manifest_with_min("+1.+0"), true},
      {manifest_with_min("1"), false},
      {manifest_with_min("1.0.0"), false},
      {manifest_with_min("-1.0"), false},
      {manifest_with_min(".5"), false},
      {manifest_with_min("65536.0"), false},
      // array forms
      {R"(["kastrel","2","http://x",["1.0","2.0"],["a"]])", true},
      {R"(["kastrel","2","http://x",["1.0","2.0"]])", false},
      // extra keys are dropped, also nested ones
      {R"({"x":{"y":[1,2.5e3,null,true]},"app":"k","app_version":"2","base_url":"u",)"
       R"("contract":{"min":"1.0","max":"0.9","z":1},"capabilities":[],"w":-0.5})",
       true},
      // missing capabilities, repeated key, wrong types
      {R"({"app":"k","app_version":"2","base_url":"u","contract":{"min":"1.0","max":"1.0"}})",
       false},
      {R"({"app":"k","app":"k","app_version":"2","base_url":"u","contract":{"min":"1.0","max":"1.0"},"capabilities":[]})",
       false},
      {R"({"app":"k","app_version":2,"base_url":"u","contract":{"min":"1.0","max":"1.0"},"capabilities":[]})",
       false},
      {R"({"app":"k","app_version":"2","base_url":"u","contract":{"min":1,"max":"1.0"},"capabilities":[]})",
       false},
      {R"({"app":"k","app_version":"2","base_url":"u","contract":{"min":"1.0","max":"1.0"},"capabilities":[1]})",
       false},
      // a second value, trailing commas, broken text
      {manifest_with_min("1.0") + " {}", false},
      {manifest_with_min("1.0") + " \n\t", true},
      {R"({"app":"k",})", false},
      {"", false},
      {"{\"app\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_manifest(c.json).has_value(), c.readable) << c.json;
  }
  // Index 9 is the case with the extra keys; adding or removing a case above it means changing
  // this number.
  const auto extra = parse_manifest(cases[9].json);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->contract.max, (ContractVersion{0, 9}));
  // Covers a plain escape, a surrogate pair and an escaped slash. The pair d83d de00 is the single
  // character U+1F600, which takes the four bytes f0 9f 98 80. Empty strings for version and
  // address are accepted.
  const auto escaped = parse_manifest(
      R"({"app":"\u00e9\ud83d\ude00\/","app_version":"","base_url":"","contract":{"min":"1.0","max":"1.0"},"capabilities":[]})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->app, "\xc3\xa9\xf0\x9f\x98\x80/");
}

// Each test gets its own manifest folder through VANTOR_MANIFEST_DIR.
class ManifestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests apart, also when several test processes run at
    // once.
    root_ = fs::temp_directory_path() /
            ("brevano-manifest-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(root_);
    // Two levels that do not exist yet, so a write has to create the parent folder too.
    dir_ = root_ / "a" / "b";
    ::setenv("VANTOR_MANIFEST_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VANTOR_MANIFEST_DIR");
    fs::remove_all(root_);
  }
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the test reads it.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  fs::path root_;
  fs::path dir_;
};

TEST_F(ManifestFolder, WriteCreatesTheFolderAndReadsBack) {
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(read_manifests().empty());
  ASSERT_TRUE(write_manifest_file(sample()).has_value());
  std::ifstream in(dir_ / "brevano.json", std::ios::binary);
  // The parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, manifest_json(sample()));
  // A second write replaces the whole content.
  AppManifest shorter = sample();
  // Three characters shorter than before, so remains of the old text would show if the file were
  // only overwritten from the start.
  shorter.base_url = "http://127.0.0.1:1";
  ASSERT_TRUE(write_manifest_file(shorter).has_value());
  const auto all = read_manifests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], shorter);
}

TEST_F(ManifestFolder, ListingSkipsWhatIsNoManifest) {
  // Only this entry counts. The next three have the same readable content and are skipped for
  // their names, the broken one for its content.
  put("kastrel.json", manifest_with_min("1.0"));
  put("notes.txt", manifest_with_min("1.0"));
  put("kastrel.JSON", manifest_with_min("1.0"));
  put(".json", manifest_with_min("1.0"));
  put("broken.json", "{");
  // The name fits but it is a folder, which must be passed over without ending the listing.
  fs::create_directories(dir_ / "old.json");
  const auto all = read_manifests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].app, "kastrel");
  EXPECT_TRUE(find_manifest("kastrel").has_value());
  // Application names are compared with regard to case.
  EXPECT_FALSE(find_manifest("Kastrel").has_value());
  EXPECT_FALSE(find_manifest("brevano").has_value());
}

TEST_F(ManifestFolder, WriteFailureIsReported) {
  fs::create_directories(root_);
  // A file takes the place of the first folder level, so the manifest folder cannot be made.
  std::ofstream(root_ / "a") << "a file where a folder should be";
  const auto written = write_manifest_file(sample());
  ASSERT_FALSE(written.has_value());
  // Searches for a part of the message only, leaving the rest of its wording open.
  EXPECT_NE(written.error().text().find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace brevano::connect
