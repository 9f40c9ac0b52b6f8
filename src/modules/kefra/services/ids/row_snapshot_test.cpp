#include "modules/kefra/services/ids/row_snapshot.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {
namespace {

using json = nlohmann::ordered_json;

class RowSnapshotDb : public KefraDbTest {
 protected:
  void SetUp() override { insert_rows_every_column_refers_to(*db.conn()); }
};

TEST_P(RowSnapshotDb, ADeletedRowComesBackEqualInEveryColumn) {
  auto conn = db.conn();
  for (Movement seed : {every_column_set(), Movement{}}) {
    insert_movement(*conn, seed, Clock::system());
    const Movement stored = *find_movement(*conn, seed.id);
    const std::string text = dump_snapshot(stored).dump();
    hard_delete_movements(*conn, {stored.id});
    ASSERT_FALSE(find_movement(*conn, stored.id));

    Movement again = load_snapshot(parse_snapshot(text));
    insert_movement(*conn, again, Clock::system());
    EXPECT_EQ(*find_movement(*conn, stored.id), stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RowSnapshotDb, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST(RowSnapshot, ValuesKeepTheirExactForm) {
  Movement m = every_column_set();
  m.id = 7;
  const json columns = dump_snapshot(m)["columns"];
  EXPECT_EQ(columns.size(), movement_fields().size());
  EXPECT_EQ(columns["id"], 7);
  EXPECT_EQ(columns["amount"], "12.30");  // decimal text, never a float
  EXPECT_EQ(columns["locked_at"], "2026-03-01T10:15:00.123456+00:00");  // aware
  EXPECT_EQ(columns["archived_at"], "2026-04-01T08:00:00");             // naive stays naive
  EXPECT_EQ(columns["invoice_date"], "2025-01-02");
  EXPECT_EQ(columns["validated"], true);
  EXPECT_EQ(columns["extraction_confidence"], 0.625);
  EXPECT_EQ(columns["category_id"], 3);
  EXPECT_EQ(load_snapshot(dump_snapshot(m)), m);
}

TEST(RowSnapshot, BadSnapshotsAreRefusedWithAPlainSentence) {
  struct Case {
    std::optional<std::string> text;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "This delete has no saved row snapshot."},
      {"", "This delete has no saved row snapshot."},
      {"{\"schema\": 2, ", "The saved row snapshot is corrupt (not valid JSON)."},
      {"[1, 2]", "The saved row snapshot is corrupt."},
      {R"({"company_name": "Acme"})",
       "This delete was recorded in the old snapshot format and cannot be restored (only some "
       "fields were saved)."},
      {R"({"schema": 2, "columns": []})", "The saved row snapshot is corrupt (no column data)."},
      {R"({"schema": 2, "columns": {"amount": 12.3}})",
       "The saved row snapshot is corrupt (amount: expected decimal text)."},
      {R"({"schema": 2, "columns": {"invoice_date": "2026-02-28T00:00:00"}})",
       "The saved row snapshot is corrupt (invoice_date: expected a date)."},
      {R"({"schema": 2, "columns": {"pdf_number": true}})",
       "The saved row snapshot is corrupt (pdf_number: expected an integer)."},
  };
  for (const auto& c : cases) {
    try {
      parse_snapshot(c.text);
      ADD_FAILURE() << "accepted: " << c.text.value_or("<null>");
    } catch (const SnapshotError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A column the table no longer has is ignored, not fatal.
  EXPECT_EQ(load_snapshot(parse_snapshot(R"({"schema": 2, "columns": {"gone": 1, "id": 3}})")).id,
            3);
}

}  // namespace
}  // namespace norvane::kefra
