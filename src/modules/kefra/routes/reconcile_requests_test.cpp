#include "modules/kefra/routes/reconcile_requests.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(ReconcileRequests, ListsDropRepeatsAndRefuseAnythingButIntegers) {
  EXPECT_EQ(id_list(nlohmann::json{3, 5, 3}), (std::vector<long long>{3, 5}));
  EXPECT_EQ(id_list(nlohmann::json{3, "5"}), std::nullopt);
  EXPECT_EQ(id_list(nlohmann::json{3.5}), std::nullopt);
  EXPECT_EQ(id_list(nlohmann::json("3")), std::nullopt);
}

TEST(ReconcileRequests, SeenVersionsKeepOnlyIdsWithAVersionText) {
  const auto body = nlohmann::json::parse(
      R"({"seen": {"4": "2026-03-01T10:00:00+00:00", "x": "v", "5": 7, "6": "v6"}})");
  EXPECT_EQ(seen_versions(body), (SeenVersions{{4, "2026-03-01T10:00:00+00:00"}, {6, "v6"}}));
  EXPECT_TRUE(seen_versions(nlohmann::json::parse(R"({"seen": [1]})")).empty());
  EXPECT_TRUE(seen_versions(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace norvane::kefra
