// The logo cache over a real database: a logo is read and decoded once and
// then drawn from what is kept, until the company's logo is written through
// the cache, which keeps what it is handed; a company without a drawable
// logo (none, no image, or one too heavy) is kept as having none; the
// entries stay within their bound in bytes across companies, every byte
// they hold counted; and renders that find a logo missing together decode
// it once.
#include "documents/logo_cache.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"
#include "support/images.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::make_jpeg;
using brevano::testing::make_png;

class LogoCacheTest : public storage::testing::StoreTest {
 protected:
  void put(std::string_view company, const std::string& file) {
    ASSERT_TRUE(storage::put_company_asset(pool(), company, "logo", "image/png",
                                           storage::Bytes(file.begin(), file.end())));
  }
  std::shared_ptr<const PdfImage> logo(LogoCache& cache, std::string_view company) {
    auto image = cache.logo(pool(), company);
    EXPECT_TRUE(image) << image.error().debug();
    return image.value_or(nullptr);
  }
};

TEST_F(LogoCacheTest, ALogoIsPreparedOnceUntilWrittenThroughTheCache) {
  LogoCache cache;
  const std::string jpeg = make_jpeg(30, 90);
  put("acme", jpeg);
  const auto first = logo(cache, "acme");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 30u);
  EXPECT_EQ(first->height, 90u);
  // A JPEG is kept as the file itself: no samples, nothing compressed again.
  EXPECT_EQ(first->stream, jpeg);
  EXPECT_EQ(logo(cache, "acme"), first);
  EXPECT_EQ(cache.prepared(), 1u);

  // The cache never looks at the file by itself: only a write through it
  // changes what it keeps, to the image it is handed.
  const std::string png = make_png(20, 10);
  put("acme", png);
  EXPECT_EQ(logo(cache, "acme"), first);
  const auto handed = prepare_logo(png);
  ASSERT_TRUE(handed && handed->image);
  ASSERT_TRUE(cache.replace("acme", handed->image, [&] {
    return storage::put_company_asset(pool(), "acme", "logo", "image/png",
                                      storage::Bytes(png.begin(), png.end()));
  }));
  EXPECT_EQ(logo(cache, "acme"), handed->image);
  EXPECT_EQ(cache.prepared(), 1u);

  // A write that fails keeps nothing: the next render reads the file.
  const auto failed = cache.replace("acme", first, [] {
    return core::Result<void>(core::fail(core::DomainError::storage("disk full")));
  });
  ASSERT_FALSE(failed);
  const auto read = logo(cache, "acme");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 20u);
  EXPECT_EQ(cache.prepared(), 2u);

  ASSERT_TRUE(cache.replace("acme", nullptr,
                            [&] { return storage::delete_company_asset(pool(), "acme", "logo"); }));
  EXPECT_EQ(logo(cache, "acme"), nullptr);
  EXPECT_EQ(cache.prepared(), 2u);
}

TEST_F(LogoCacheTest, ACompanyWithoutADrawableLogoIsKeptAsHavingNone) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"no logo", std::nullopt},
      {"not an image", "<svg/>"},
      {"over the pixel cap", make_png(2'000, 2'001)},
      // Stored before uploads were weighed: judged once, then remembered.
      {"far heavier than its file", brevano::testing::adam7_rising_rows_png(800, 800, 800)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogoCache cache;
    if (c.file) put("acme", *c.file);
    EXPECT_EQ(logo(cache, "acme"), nullptr);
    EXPECT_EQ(logo(cache, "acme"), nullptr);
    EXPECT_EQ(cache.prepared(), 1u);
    // The entry counts, and holds no image.
    EXPECT_GT(cache.held_bytes(), 0u);
    EXPECT_LT(cache.held_bytes(), 1'024u);
  }
}

TEST_F(LogoCacheTest, AFailedReadIsNotKept) {
  LogoCache cache;
  exec("ALTER TABLE company_assets RENAME TO gone");
  const auto failed = cache.logo(pool(), "acme");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::DomainError::Kind::Storage);
  exec("ALTER TABLE gone RENAME TO company_assets");
  put("acme", make_png(20, 10));
  const auto image = logo(cache, "acme");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 20u);
}

TEST_F(LogoCacheTest, EntriesStayWithinTheBoundAcrossCompanies) {
  // Three logos of one size, room for two: the least recently drawn goes.
  const std::string jpeg = make_jpeg(300, 300);
  for (const char* company : {"a", "b", "c"}) put(company, jpeg);
  LogoCache measure;
  ASSERT_TRUE(logo(measure, "a"));
  const std::size_t one = measure.held_bytes();
  ASSERT_GT(one, jpeg.size());

  LogoCache cache(2 * one + one / 2);
  ASSERT_TRUE(logo(cache, "a"));
  ASSERT_TRUE(logo(cache, "b"));
  ASSERT_TRUE(logo(cache, "a"));  // now b is the least recent
  ASSERT_TRUE(logo(cache, "c"));
  EXPECT_EQ(cache.held_bytes(), 2 * one);
  EXPECT_EQ(cache.prepared(), 3u);
  ASSERT_TRUE(logo(cache, "a"));
  ASSERT_TRUE(logo(cache, "c"));
  EXPECT_EQ(cache.prepared(), 3u);
  ASSERT_TRUE(logo(cache, "b"));
  EXPECT_EQ(cache.prepared(), 4u);
  EXPECT_EQ(cache.held_bytes(), 2 * one);

  // A logo larger than the whole bound is drawn, never kept.
  LogoCache small(one - 1);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(logo(small, "a"));
  EXPECT_EQ(small.prepared(), 2u);
  EXPECT_EQ(small.held_bytes(), 0u);
}

// A white logo of 2,000 x 2,000 compresses to a few kilobytes; the entry
// holds those and is counted with all it holds, nothing of the decode
// besides.
TEST_F(LogoCacheTest, CountsEveryByteItKeeps) {
  LogoCache cache;
  put("acme", make_png(2'000, 2'000, 255, 255, 255));
  const auto image = logo(cache, "acme");
  ASSERT_TRUE(image);
  EXPECT_GE(cache.held_bytes(), image->stream.capacity() + image->encoding.capacity());
  EXPECT_LT(cache.held_bytes(), std::size_t{64} << 10);
}

TEST_F(LogoCacheTest, RendersThatFindTheLogoMissingTogetherDecodeItOnce) {
  put("acme", make_png(1'000, 1'000));
  LogoCache cache;
  constexpr int kRenders = 8;
  std::latch start(kRenders);
  std::vector<std::shared_ptr<const PdfImage>> seen(kRenders);
  std::vector<std::thread> renders;
  for (int i = 0; i < kRenders; ++i) {
    renders.emplace_back([&, i] {
      start.arrive_and_wait();
      auto image = cache.logo(pool(), "acme");
      if (image) seen[i] = *image;
    });
  }
  for (auto& render : renders) render.join();
  EXPECT_EQ(cache.prepared(), 1u);
  for (const auto& image : seen) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image, seen[0]);
  }
}

}  // namespace
}  // namespace brevano::documents
