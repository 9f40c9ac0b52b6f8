/*
 * Runs the two drop steps on each backend and checks both the remaining tables and the log lines.
 * One test pairs a filled table with an empty one, the other covers a step that ignores rows.
 */
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/migrations/step_fixture.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {
namespace {

using RetiredTablesTest = StepFixture;

INSTANTIATE_TEST_SUITE_P(Backends, RetiredTablesTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(RetiredTablesTest, RetiredTableWithRowsIsKeptAndAnEmptyOneDropped) {
  create("CREATE TABLE zepra_targets (id INTEGER PRIMARY KEY, name TEXT)");
  exec("INSERT INTO zepra_targets (name) VALUES ('a'), ('b')");
  create("CREATE TABLE zepra_timelines (id INTEGER PRIMARY KEY)");
  LogCapture log;
  run(drop_zepra_tables);
  EXPECT_TRUE(database->lease()->has_table("zepra_targets"));
  EXPECT_EQ(scalar("SELECT count(*) FROM zepra_targets").as_int(), 2);
  EXPECT_FALSE(database->lease()->has_table("zepra_timelines"));
  EXPECT_TRUE(
      log.contains("error migrate: migrate: zepra_targets still holds 2 row(s) — not dropping"));
  EXPECT_TRUE(log.contains("migrate: dropped retired table zepra_timelines"));
  // The kept table still has its two rows, so this run takes the error path again, and that path
  // must not throw.
  EXPECT_NO_THROW(run(drop_zepra_tables));
}

TEST_P(RetiredTablesTest, CompanyRulesIsDroppedWhenPresent) {
  run(drop_company_rules);  // absent: nothing to do
  create("CREATE TABLE company_rules (id INTEGER PRIMARY KEY)");
  // The row is there on purpose: unlike the zepra step, this one drops the table without counting
  // what it holds.
  exec("INSERT INTO company_rules (id) VALUES (1)");
  LogCapture log;
  run(drop_company_rules);
  EXPECT_FALSE(database->lease()->has_table("company_rules"));
  EXPECT_TRUE(log.contains("migrate: dropped retired table company_rules"));
}

}  // namespace
}  // namespace norvane::migrations
