/*
 * Builds small tables in the shape they had before a migration step, runs the step, and checks the
 * rows, indexes and constraints it leaves behind. The database cases follow one path: create and
 * fill tables, let run() execute and commit the step, then read the result through a lease.
 * Several of them run the step a second time to show that it changes nothing more. One case needs
 * no database and checks the SQL text editing behind the table rebuild directly.
 */
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/migrations/step_fixture.h"
#include "core/migrations/steps.h"
#include "core/migrations/table_rebuild.h"

namespace norvane::migrations {
namespace {

using SiblingStepsTest = StepFixture;

// Repeats the parameterised cases for the configured backends, so their SQL has to be valid on
// each of them; where behaviour differs, a case branches on sqlite().
INSTANTIATE_TEST_SUITE_P(Backends, SiblingStepsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

// The card ids 4 and 9 are deliberately not consecutive: a rebuild that renumbered rows instead of
// copying their ids would fail the comparison below.
TEST_P(SiblingStepsTest, CardColumnBecomesNullableKeepingRowsAndIndexes) {
  create("CREATE TABLE tasqo_columns (id INTEGER PRIMARY KEY)");
  exec("INSERT INTO tasqo_columns (id) VALUES (1), (2)");
  create(
      "CREATE TABLE \"tasqo_cards\" (id INTEGER NOT NULL, title VARCHAR(200) NOT NULL, "
      "\"column_id\" INTEGER NOT NULL REFERENCES tasqo_columns (id), position INTEGER NOT NULL "
      "DEFAULT 0, PRIMARY KEY (id))");
  exec("CREATE INDEX ix_tasqo_cards_column_id ON tasqo_cards (column_id)");
  exec("INSERT INTO tasqo_cards VALUES (4, 'a', 1, 0), (9, 'b', 2, 3)");
  run(make_tasqo_card_column_nullable);

  // Only column_id may lose its NOT NULL. The other three columns must keep theirs, which shows
  // that the edit of the creation statement stopped at the right clause.
  for (const auto& column : database->lease()->columns("tasqo_cards")) {
    EXPECT_EQ(column.not_null,
              column.name == "title" || column.name == "position" || column.name == "id")
        << column.name;
  }
  // Joins id, title, column_id and position without separators: row (4, 'a', 1, 0) reads 4a10 and
  // row (9, 'b', 2, 3) reads 9b23.
  EXPECT_EQ(scalar("SELECT string_agg(id || title || column_id || position, ',' ORDER BY id) "
                   "FROM tasqo_cards")
                .as_text(),
            "4a10,9b23");
  EXPECT_TRUE(has_index("tasqo_cards", "ix_tasqo_cards_column_id"));
  // The working table must be gone, since the rebuild ends by renaming it to tasqo_cards.
  EXPECT_FALSE(database->lease()->has_table("tasqo_cards__new"));
  // The omitted position relies on its DEFAULT 0, so this insert proves both that column_id takes
  // NULL and that the default outlived the rebuild.
  exec("INSERT INTO tasqo_cards (id, title, column_id) VALUES (10, 'loose', NULL)");
  EXPECT_NO_THROW(run(make_tasqo_card_column_nullable));  // already nullable: nothing to do
}

TEST_P(SiblingStepsTest, UnexpectedCardTableShapeFailsTheStep) {
  // NOT NULL through a table constraint the rebuild cannot edit.
  create("CREATE TABLE tasqo_cards (id INTEGER PRIMARY KEY, column_id TEXT NOT NULL)");
  if (!sqlite()) {
    // PostgreSQL alters the column in place, whatever the shape of the table.
    run(make_tasqo_card_column_nullable);
    // Inserting NULL is the proof here that the constraint was dropped.
    EXPECT_NO_THROW(exec("INSERT INTO tasqo_cards (id, column_id) VALUES (1, NULL)"));
    return;
  }
  // The column is declared TEXT, while without_not_null accepts only INTEGER. It returns nothing,
  // and the step must throw before it creates or drops a table.
  EXPECT_THROW(
      {
        try {
          run(make_tasqo_card_column_nullable);
        } catch (const std::runtime_error& e) {
          // rfind with position 0 can match only at the start, so a result of 0 means the message
          // begins with this prefix. The rest of the message is the table's own DDL.
          EXPECT_EQ(std::string(e.what()).rfind("tasqo_cards DDL not in the expected shape: "
                                                "CREATE TABLE tasqo_cards",
                                                0),
                    0u);
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception.
          throw;
        }
      },
      std::runtime_error);
}

// Covers the text matching without a database: uneven spacing, a clause placed after DEFAULT,
// quoted names and lower-case keywords.
TEST(TableRebuild, NotNullIsRemovedOnlyFromTheNamedIntegerColumn) {
  EXPECT_EQ(without_not_null(
                "CREATE TABLE t (a INTEGER NOT NULL, column_id INTEGER DEFAULT 1 NOT  NULL, b "
                "INTEGER NOT NULL)",
                "column_id"),
            "CREATE TABLE t (a INTEGER NOT NULL, column_id INTEGER DEFAULT 1, b INTEGER NOT "
            "NULL)");
  EXPECT_EQ(without_not_null("CREATE TABLE t (`column_id` integer not null)", "column_id"),
            "CREATE TABLE t (`column_id` integer)");
  // The name also occurs inside old_column_id, but the underscore before it makes it part of a
  // longer identifier, so it must not match.
  EXPECT_EQ(without_not_null("CREATE TABLE t (old_column_id INTEGER NOT NULL)", "column_id"),
            std::nullopt);
  // The search has to end at the comma after column_id INTEGER; reading on would strip the
  // constraint of x.
  EXPECT_EQ(without_not_null("CREATE TABLE t (column_id INTEGER, x INTEGER NOT NULL)", "column_id"),
            std::nullopt);
  EXPECT_EQ(renamed_create_table("CREATE TABLE \"tasqo_cards\" (id INTEGER)", "tasqo_cards__new"),
            "CREATE TABLE \"tasqo_cards__new\" (id INTEGER)");
}

// Rows 1, 2 and 3 are drafts of the same lead and channel. Rows 2 and 3 share the latest
// updated_at, so the higher id decides and 3 is kept. Row 4 is already sent and row 5 belongs to
// another lead, so both stay.
TEST_P(SiblingStepsTest, DuplicateComposerDraftsCollapseToTheLatest) {
  create(
      "CREATE TABLE tundo_messages (id INTEGER PRIMARY KEY, lead_id INTEGER, channel TEXT, "
      "status TEXT, is_composer_draft BOOLEAN, updated_at DATETIME)");
  exec(
      "INSERT INTO tundo_messages VALUES "
      "(1, 7, 'email', 'draft', TRUE, '2026-01-02 10:00:00'), "
      "(2, 7, 'email', 'draft', TRUE, '2026-01-03 10:00:00'), "
      "(3, 7, 'email', 'draft', TRUE, '2026-01-03 10:00:00'), "
      "(4, 7, 'email', 'sent', TRUE, '2026-02-01 10:00:00'), "
      "(5, 8, 'email', 'draft', TRUE, '2026-01-01 10:00:00')");
  // The capture has to exist before the step runs, or the message checked below would be missed.
  LogCapture log;
  run(add_composer_draft_unique_index);
  EXPECT_EQ(
      scalar("SELECT string_agg(CAST(id AS TEXT), ',' ORDER BY id) FROM tundo_messages").as_text(),
      "3,4,5");
  EXPECT_TRUE(log.contains("migrate: collapsed duplicate composer drafts for lead 7 (kept id=3)"));
  // Lead 8 still has its email draft, id 5, so a second one must now be refused by the unique
  // index.
  EXPECT_THROW(exec("INSERT INTO tundo_messages VALUES (6, 8, 'email', 'draft', TRUE, NULL)"),
               db::Error);
}

// Entries are grouped by invoice, project, task and trimmed comment, and their minutes become
// hours. Entries 1 and 2 form one group and 3 and 4 another; 5, 6 and 7 yield no allocation.
TEST_P(SiblingStepsTest, BilledHoursAllocationsAreGroupedFromTheStamps) {
  create(
      "CREATE TABLE hovar_entries (id INTEGER PRIMARY KEY, project_id INTEGER, task_id INTEGER, "
      "comment TEXT, duration_minutes INTEGER, invoiced_at DATETIME, draft_invoice_id INTEGER)");
  create(
      "CREATE TABLE hovar_billing_allocations (id INTEGER PRIMARY KEY, project_id INTEGER, "
      "task_id INTEGER, comment TEXT, hours NUMERIC(8, 2), source_ref TEXT, created_at "
      "DATETIME)");
  // This existing reference marks invoice 99 as allocated, which is why entry 6 must be passed
  // over.
  exec(
      "INSERT INTO hovar_billing_allocations (project_id, hours, source_ref) VALUES "
      "(1, 1, 'pravel:invoice:99')");
  exec(
      "INSERT INTO hovar_entries VALUES "
      "(1, 1, 2, ' design ', 50, '2026-01-05', 10), "
      "(2, 1, 2, 'design', 30, '2026-01-05', 10), "  // same group after trimming
      "(3, 1, NULL, '', 20, '2026-01-05', 10), "     // empty comment is null
      "(4, 1, NULL, NULL, 25, '2026-01-05', 10), "
      "(5, 1, 2, 'x', 60, NULL, 10), "            // not invoiced
      "(6, 1, 2, 'x', 60, '2026-01-05', 99), "    // already allocated
      "(7, 3, 4, 'zero', 0, '2026-01-05', 11)");  // no hours
  run(backfill_hovar_allocations_from_stamps);
  const auto rows = query(
      "SELECT project_id, task_id, comment, hours, source_ref, created_at FROM "
      "hovar_billing_allocations WHERE source_ref = 'pravel:invoice:10' ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(quoted(rows[0].at("comment")), "'design'");
  EXPECT_EQ(rows[0].decimal("hours")->to_string(), "1.33");  // 80 minutes
  EXPECT_EQ(quoted(rows[1].at("task_id")), "NULL");
  EXPECT_EQ(quoted(rows[1].at("comment")), "NULL");
  EXPECT_EQ(rows[1].decimal("hours")->to_string(), "0.75");  // 45 minutes
  // A stored timestamp has a space between date and time, so a T would mean the ISO form had been
  // written instead.
  EXPECT_EQ(rows[1].text("created_at").find('T'), std::string::npos);
  // One allocation was there from the start and two were added.
  EXPECT_EQ(scalar("SELECT count(*) FROM hovar_billing_allocations").as_int(), 3);

  run(backfill_hovar_allocations_from_stamps);  // references now allocated
  EXPECT_EQ(scalar("SELECT count(*) FROM hovar_billing_allocations").as_int(), 3);
}

// Missing values are filled during the copy: the NULL channel of row 3 becomes email, its NULL
// instructions become empty text, and modules is set to tundo.
TEST_P(SiblingStepsTest, LeadTemplatesAreCopiedIntoAnEmptyTemplateTable) {
  create(
      "CREATE TABLE tundo_templates (id INTEGER PRIMARY KEY, name TEXT, channel TEXT, subject "
      "TEXT, body TEXT, claude_instructions TEXT, created_at DATETIME)");
  create(
      "CREATE TABLE message_templates (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
      "channel TEXT NOT NULL, subject TEXT, body TEXT, claude_instructions TEXT, modules TEXT NOT "
      "NULL DEFAULT '*', created_at DATETIME)");
  exec(
      "INSERT INTO tundo_templates VALUES (3, 'Intro', NULL, 'Hi', 'Body', NULL, '2025-01-01'), "
      "(5, 'Follow', 'linkedin', '', 'B', 'short', NULL)");
  run(copy_tundo_templates_to_message_templates);
  // Joining with a NULL gives NULL, which string_agg leaves out, so a row whose channel or
  // instructions stayed NULL would vanish from the result.
  EXPECT_EQ(scalar("SELECT string_agg(CAST(id AS TEXT) || ':' || channel || ':' || "
                   "claude_instructions || ':' || modules, ',' ORDER BY id) FROM message_templates")
                .as_text(),
            "3:email::tundo,5:linkedin:short:tundo");
  // The copied rows kept their ids, and new rows are numbered after them.
  EXPECT_EQ(database->lease()->insert_returning_id(
                "INSERT INTO message_templates (name, channel) VALUES ('New', 'email')"),
            6);
  // Row 5 still exists in the source table. If the step checked for single missing rows instead of
  // an empty target, the next run would bring it back and the count would be 2.
  exec("DELETE FROM message_templates WHERE id IN (5, 6)");
  run(copy_tundo_templates_to_message_templates);  // not empty: nothing copied
  EXPECT_EQ(scalar("SELECT count(*) FROM message_templates").as_int(), 1);
}

// NULL flags become false and set flags are kept: (NULL, TRUE) reads 01 and (TRUE, NULL) reads 10.
TEST_P(SiblingStepsTest, ProjectFlagsAreSettled) {
  create(
      "CREATE TABLE hovar_projects (id INTEGER PRIMARY KEY, is_internal BOOLEAN, is_archived "
      "BOOLEAN)");
  exec("INSERT INTO hovar_projects VALUES (1, NULL, TRUE), (2, TRUE, NULL)");
  run(settle_hovar_project_flags);
  std::string flags;
  for (const auto& row : query("SELECT is_internal, is_archived FROM hovar_projects ORDER BY id"))
    flags += std::to_string(row.integer("is_internal")) +
             std::to_string(row.integer("is_archived")) + ",";
  EXPECT_EQ(flags, "01,10,");
}

}  // namespace
}  // namespace norvane::migrations
