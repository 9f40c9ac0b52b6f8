#include "modules/kefra/models/vocabulary.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

using Vocabulary = KefraDbTest;
INSTANTIATE_TEST_SUITE_P(Backends, Vocabulary, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(Vocabulary, ProjectTagShowsTheDefaultColourForNull) {
  auto conn = db.conn();
  conn->execute("INSERT INTO kefra_project_tags (name, color) VALUES ('Roof', NULL)");
  auto tag = KefraProjectTag::from_row(*conn->query_one("SELECT * FROM kefra_project_tags"));
  EXPECT_FALSE(tag.color.has_value());
  EXPECT_EQ(tag.to_json().dump(), R"({"id":1,"name":"Roof","color":"#6366f1"})");
  // Names are unique.
  EXPECT_THROW(conn->execute("INSERT INTO kefra_project_tags (name) VALUES ('Roof')"), db::Error);
}

TEST_P(Vocabulary, ExclusionRuleJsonHasANaiveTimestamp) {
  auto conn = db.conn();
  conn->execute(
      "INSERT INTO exclusion_rules (field, operator, value, enabled, created_at) VALUES "
      "('issuer', 'contains', 'nomina', FALSE, '2026-03-01 10:15:00.000000')");
  auto rule = ExclusionRule::from_row(*conn->query_one("SELECT * FROM exclusion_rules"));
  EXPECT_EQ(rule.to_json().dump(),
            R"({"id":1,"field":"issuer","operator":"contains","value":"nomina",)"
            R"("enabled":false,"description":null,"created_at":"2026-03-01T10:15:00"})");
  rule.created_at = parse_timestamp("2026-03-01 10:15:00.250000");
  EXPECT_EQ(rule.to_json()["created_at"], "2026-03-01T10:15:00.250000");
}

}  // namespace
}  // namespace norvane::kefra
