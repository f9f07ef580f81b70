/*
 * Checks the table that maps an outside system's id to an entity of ours, looked up in both
 * directions. A mapping is keyed by company, type and outside id, and the first one written for a
 * key stays. The tests pass the creation time in, which keeps the stored timestamps predictable.
 */
#include "storage/external_refs.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;

class ExternalRefsTest : public testing::StoreTest {
 protected:
  // The ASSERT returns from this helper alone; the calling test is marked as failed but runs on.
  void put(std::string_view company, std::string_view type, std::string_view outside,
           std::string_view entity, std::chrono::system_clock::time_point at) {
    auto done = put_external_ref(pool(), company, type, outside, entity, at);
    ASSERT_TRUE(done) << done.error().display();
  }
  std::optional<std::string> find(std::string_view company, std::string_view type,
                                  std::string_view outside) {
    // A storage error makes value() throw, so nullopt here means that no mapping was found.
    return find_external_ref(pool(), company, type, outside).value();
  }

  const std::chrono::system_clock::time_point t0_ =
      *core::parse_rfc3339("2026-01-02T03:04:05+00:00");
};

TEST_F(ExternalRefsTest, TheFirstMappingStands) {
  put("adm-1", "document", "ORDER-7", "doc-a", t0_);
  // Writing a taken key again reports success but changes nothing: neither the entity nor the
  // creation time, which stays at t0_ rather than an hour later.
  put("adm-1", "document", "ORDER-7", "doc-b", t0_ + 1h);
  EXPECT_EQ(find("adm-1", "document", "ORDER-7"), "doc-a");
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE created_at = "
                  "'2026-01-02T03:04:05+00:00'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs"), 1);
}

TEST_F(ExternalRefsTest, CompanyTypeAndOutsideIdKeepMappingsApart) {
  put("adm-1", "relation", "C-1", "rel-1", t0_);
  put("adm-1", "catalog", "C-1", "item-1", t0_);
  put("adm-2", "relation", "C-1", "rel-2", t0_);
  // The "c-1" and "Relation" rows show that outside id and type are matched case-sensitively.
  // "C-1" under "catalog" exists for adm-1, yet adm-2 does not see it.
  const struct {
    std::string company, type, outside;
    std::optional<std::string> entity;
  } cases[] = {
      {"adm-1", "relation", "C-1", "rel-1"},      {"adm-1", "catalog", "C-1", "item-1"},
      {"adm-2", "relation", "C-1", "rel-2"},      {"adm-2", "catalog", "C-1", std::nullopt},
      {"adm-1", "relation", "c-1", std::nullopt}, {"adm-1", "Relation", "C-1", std::nullopt},
      {"adm-3", "relation", "C-1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.company, c.type, c.outside), c.entity)
        << c.company << " " << c.type << " " << c.outside;
  }
}

TEST_F(ExternalRefsTest, AnEntityIsReportedUnderItsOutsideId) {
  put("adm-1", "peppol", "MSG-1", "doc-a", t0_);
  put("adm-1", "document", "ORDER-1", "doc-a", t0_);
  EXPECT_EQ(external_ref_for_entity(pool(), "adm-1", "peppol", "doc-a").value(),
            std::optional<std::string>("MSG-1"));
  EXPECT_EQ(external_ref_for_entity(pool(), "adm-1", "document", "doc-a").value(),
            std::optional<std::string>("ORDER-1"));
  EXPECT_EQ(external_ref_for_entity(pool(), "adm-2", "peppol", "doc-a").value(),
            std::optional<std::string>());
  EXPECT_EQ(external_ref_for_entity(pool(), "adm-1", "peppol", "doc-b").value(),
            std::optional<std::string>());

  // One entity may have several outside ids of the same type. Which of them the reverse lookup
  // returns is left open, so both are accepted.
  put("adm-1", "peppol", "MSG-2", "doc-a", t0_);
  const auto either = external_ref_for_entity(pool(), "adm-1", "peppol", "doc-a").value();
  ASSERT_TRUE(either);
  EXPECT_TRUE(*either == "MSG-1" || *either == "MSG-2");
}

}  // namespace
}  // namespace brevano::storage
