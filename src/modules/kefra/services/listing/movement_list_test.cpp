#include "modules/kefra/services/listing/movement_list.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/reconcile/reconcile_service.h"

namespace norvane::kefra {
namespace {

class MovementSearchUsersTest : public KefraDbTest {
 protected:
  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
  InvoiceIds ids{*db.database};
  IdOperationRunner runner{{.db = *db.database,
                            .mirror = JournalMirror(db.dir / "journal" / "kefra-ids.jsonl"),
                            .clock = clock}};
  ExclusionRules rules{*db.database, clock};
  ReconcileService reconcile{{*db.database, clock, ids, runner, rules}};
};

INSTANTIATE_TEST_SUITE_P(Backends, MovementSearchUsersTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

// The Movements list, the Matched tab and the global search look into the same fields: a
// matched movement that holds a word (or an amount) in one searched field only is found by all
// three, whichever field it is.
TEST_P(MovementSearchUsersTest, TheThreeSearchesShareOneColumnSet) {
  ASSERT_GE(movement_search_fields().size(), 6u);
  for (const MovementField* field : movement_search_fields()) {
    const bool amount = field->type() == schema::Type::numeric;
    Movement m;
    m.has_pdf = true;
    m.has_bank_row = true;
    field->assign(
        m, amount ? db::Value(std::string("4321.98")) : db::Value("Zq " + field->name() + " Ñu"));
    long long id = 0;
    {
      auto conn = db.conn();
      conn->execute("DELETE FROM movements");
      id = insert_movement(*conn, m, clock);
    }
    const std::string query = amount ? "4.321,98" : "zQ " + field->name() + " ñU";

    auto conn = db.conn();
    const Page<Movement> listed =
        list_movements(*conn, {.search = query}, {}, {}, rules.enabled_rules().matcher());
    ASSERT_EQ(listed.items.size(), 1u) << field->name();
    EXPECT_EQ(listed.items[0].id, id);

    const Page<Movement> matched = reconcile.matched({.search = query});
    ASSERT_EQ(matched.items.size(), 1u) << field->name();
    EXPECT_EQ(matched.items[0].id, id);

    const std::vector<Movement> searched = search_movements(*conn, query, 5);
    ASSERT_EQ(searched.size(), 1u) << field->name();
    EXPECT_EQ(searched[0].id, id);

    EXPECT_TRUE(list_movements(*conn, {.search = "zz" + query}, {}, {}, nullptr).items.empty());
  }
}

TEST_P(MovementSearchUsersTest, TheGlobalSearchGivesTheNewestFirstWithinTheLimit) {
  {
    auto conn = db.conn();
    for (int day : {3, 9, 1}) {
      Movement m;
      m.has_pdf = true;
      m.company_name = "Acme " + std::to_string(day);
      m.invoice_date = Date{2026, 2, day};
      insert_movement(*conn, m, clock);
    }
    Movement undated;
    undated.has_pdf = true;
    undated.company_name = "ACME undated";
    insert_movement(*conn, undated, clock);
  }
  auto conn = db.conn();
  std::vector<std::string> names;
  for (const auto& m : search_movements(*conn, "acme", 3))
    names.push_back(*m.company_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Acme 9", "Acme 3", "Acme 1"}));
  EXPECT_EQ(search_movements(*conn, "acme", 10).back().company_name, "ACME undated");
  EXPECT_TRUE(search_movements(*conn, "  ", 10).empty());
}

}  // namespace
}  // namespace norvane::kefra
