#include "modules/kefra/models/import_templates.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

using BankTemplateTable = KefraDbTest;
INSTANTIATE_TEST_SUITE_P(Backends, BankTemplateTable, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST(SupplierTemplate, KeywordsDropEmptiesAndDuplicatesKeepingFirstOrder) {
  SupplierTemplate t;
  t.set_keywords({"ACME", "", "Invoice", "ACME", "acme", ""});
  EXPECT_EQ(t.keywords(), (std::vector<std::string>{"ACME", "Invoice", "acme"}));
  t.match_keywords = "not json";
  EXPECT_TRUE(t.keywords().empty());
}

TEST(SupplierTemplate, SuccessRateIsZeroWithoutAttempts) {
  SupplierTemplate t;
  EXPECT_EQ(t.success_rate(), 0.0);
  t.total_attempts = 4;
  t.successful_hits = 3;
  EXPECT_DOUBLE_EQ(t.success_rate(), 0.75);
  t.total_attempts.reset();
  EXPECT_EQ(t.success_rate(), 0.0);
}

TEST(BankTemplate, MappingKeepsWholePositionsWithFieldNames) {
  BankTemplate t;
  t.column_mapping = R"({"0": "value_date", "1": "", "2": "amount", "x": "reason", "-1": "a",
                         "10": "reason", "3": null})";
  const std::map<int, std::string> expected = {{0, "value_date"}, {2, "amount"}, {10, "reason"}};
  EXPECT_EQ(t.mapping(), expected);
}

TEST_P(BankTemplateTable, ReadsFromTheTableAndGivesItsJsonForm) {
  auto conn = db.conn();
  conn->execute(
      "INSERT INTO bank_templates (name, column_mapping, original_headers, header_row, "
      "is_default) VALUES ('Bank A', '{\"1\": \"reason\"}', NULL, 2, TRUE)");
  auto t = BankTemplate::from_row(*conn->query_one("SELECT * FROM bank_templates"));
  const auto j = t.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "column_mapping",
                                            "original_headers", "header_row", "is_default"}));
  EXPECT_EQ(j["column_mapping"]["1"], "reason");
  EXPECT_TRUE(j["original_headers"].is_array() && j["original_headers"].empty());
  EXPECT_EQ(j["header_row"], 2);
  EXPECT_EQ(j["is_default"], true);
  EXPECT_TRUE(j["description"].is_null());
}

}  // namespace
}  // namespace norvane::kefra
