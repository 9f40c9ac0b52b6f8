#include "modules/kefra/services/matching/fusion.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "modules/kefra/models/reconciliation_rows.h"
#include "modules/kefra/services/matching/matching_test_support.h"
#include "modules/kefra/services/matching/split.h"

namespace norvane::kefra {
namespace {

using Fusion = MatchingTest;
INSTANTIATE_TEST_SUITE_P(Backends, Fusion, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

struct FusionCase {
  const char* name;
  Columns invoice;  // on top of an invoice of 100.00
  Columns bank;     // on top of a bank row of -100.03, value date 2025-03-04
  bool onto_bank;   // a late PDF attached to the bank row: the bank row survives
  const char* status;
  Expected survivor;
};

TEST_P(Fusion, FoldsTheSourceIntoTheTarget) {
  const FusionCase cases[] = {
      {"the bank amount wins and the value date becomes the payment date",
       {},
       {},
       false,
       "manual",
       {{"amount", "100.03"},
        {"original_amount", "-100.03"},
        {"total_amount", "100.00"},
        {"has_pdf", true},
        {"has_bank_row", true},
        {"fusion_status", "manual"},
        {"fusion_confidence", 1.0},
        {"validated", true},
        {"payment_date", "2025-03-04"},
        {"reason", "TRANSFER ACME"},
        {"import_batch", "march.xlsx"},
        {"invoice_number", "F-100.00"}}},
      {"empty text is filled, a non-empty value is kept",
       {{"comments", ""}, {"reason", "OWN REASON"}},
       {{"comments", "bank note"}},
       false,
       "auto",
       {{"comments", "bank note"}, {"reason", "OWN REASON"}, {"fusion_status", "auto"}}},
      {"a zero counts as empty",
       {{"source_row", 0}},
       {{"source_row", 7}},
       false,
       "auto",
       {{"source_row", 7}}},
      {"a null in the source never clears the target",
       {{"movement_type", "kept"}},
       {{"movement_type", nullptr}, {"comments", nullptr}},
       false,
       "auto",
       {{"movement_type", "kept"}, {"comments", nullptr}}},
      {"without a value date the transaction date is the payment date",
       {},
       {{"value_date", nullptr}},
       false,
       "auto",
       {{"payment_date", "2025-03-03"}}},
      {"a payment date the invoice already has is kept",
       {{"payment_date", Date{2025, 2, 1}}},
       {},
       false,
       "auto",
       {{"payment_date", "2025-02-01"}}},
      {"a non-empty bank currency replaces the invoice's",
       {{"currency", "EUR"}},
       {{"currency", "USD"}},
       false,
       "auto",
       {{"currency", "USD"}}},
      {"a late PDF on a bank row: the bank row takes the ID and keeps its amount",
       {{"pdf_number", 41}},
       {{"total_amount", money("0.00")}},
       true,
       "manual",
       {{"pdf_number", 41},
        {"invoice_number", "F-100.00"},
        {"total_amount", "100.00"},
        {"amount", "100.03"},
        {"original_amount", "-100.03"},
        {"has_pdf", true},
        {"has_bank_row", true},
        {"payment_date", "2025-03-04"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.conn()->execute("DELETE FROM movements");
    Movement inv = invoice("100.00", c.invoice);
    Movement bnk = bank("-100.03", "TRANSFER ACME", c.bank);
    Movement& target = c.onto_bank ? bnk : inv;
    const Movement& source = c.onto_bank ? inv : bnk;
    {
      db::Transaction tx(*db.database);
      Movement& result = apply_fusion(tx.conn(), clock, target, source, 1.0, c.status);
      EXPECT_EQ(&result, &target);
      tx.commit();
    }
    const auto survivor = reload(target.id);
    ASSERT_TRUE(survivor);
    expect_columns(*survivor, c.survivor);
    EXPECT_EQ(*survivor, target) << "the caller's row is what was written";
    EXPECT_FALSE(reload(source.id)) << "the source row is deleted";
  }
}

TEST_P(Fusion, RefusesToFuseARowWithItselfAndChangesNothing) {
  Movement inv = invoice("100.00");
  Movement copy = inv;
  auto conn = db.conn();
  try {
    apply_fusion(*conn, clock, inv, copy, 1.0);
    FAIL() << "fused a row with itself";
  } catch (const InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot fuse Movement #" + std::to_string(inv.id) + " with itself");
  }
  EXPECT_EQ(reload(inv.id), copy);
}

TEST_P(Fusion, DeletesTheSourcesRejectionsAndHistorySoAReusedIdStartsClean) {
  Movement inv = invoice("100.00");
  Movement other = invoice("5.00");
  Movement bnk = bank("-100.00", "TRANSFER");
  {
    auto conn = db.conn();
    conn->execute("INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)",
                  {other.id, bnk.id});
    MatchLedgerEntry stale;
    stale.movement_id = bnk.id;
    stale.side = "bank";
    insert_match_ledger_entry(*conn, stale, clock);
    apply_fusion(*conn, clock, inv, bnk, 1.0);
  }
  EXPECT_EQ(count("match_rejections"), 0);
  EXPECT_EQ(count("match_ledger_entries"), 0);
}

// Fill-empty copies a side without ever overwriting a value the target holds, on every field
// of both sides (so a field added to a side later is covered too).
TEST(FillEmpty, NeverOverwritesAndOnlyFillsFromNonNullValues) {
  Movement target;
  Movement source;
  for (MovementFieldFlag side : {kPdfSide, kBankSide}) {
    for (const MovementField* f : movement_fields_with(side)) {
      const schema::Type type = f->type();
      const bool text = type == schema::Type::string || type == schema::Type::text;
      const bool number = type == schema::Type::integer;
      const bool date = type == schema::Type::date;
      const bool boolean = type == schema::Type::boolean;
      const bool real = type == schema::Type::real;
      if (text) f->assign(target, "mine"), f->assign(source, "theirs");
      if (number) f->assign(target, 1), f->assign(source, 2);
      if (date) f->assign(target, Date{2025, 1, 1}), f->assign(source, Date{2025, 1, 2});
      if (boolean) f->assign(target, true), f->assign(source, true);
      if (real) f->assign(target, 0.5), f->assign(source, 0.25);
      if (type == schema::Type::numeric) {
        f->assign(target, Decimal::from_string("1.00"));
        f->assign(source, Decimal::from_string("2.00"));
      }
      ASSERT_FALSE(f->is_empty(target)) << f->name();
    }
  }
  const Movement before = target;
  fill_empty(target, source, kPdfSide);
  fill_empty(target, source, kBankSide);
  EXPECT_EQ(target, before);

  Movement empty;
  empty.comments = "";
  empty.source_row = 0;
  empty.currency.reset();
  Movement nulls;
  nulls.comments.reset();
  nulls.currency.reset();
  nulls.source_row = 3;
  fill_empty(empty, nulls, kBankSide);
  EXPECT_EQ(empty.comments, "") << "a null source value leaves the empty target alone";
  EXPECT_EQ(empty.source_row, 3);
  EXPECT_FALSE(empty.currency);
}

TEST_P(Fusion, MultiFusionSumsTheRowsAndLedgersEachOne) {
  Movement inv = invoice("110.00");
  Movement a = bank("-40.00", "INSTALMENT 1", {{"value_date", Date{2025, 3, 10}}});
  Movement b = bank("-60.00", "INSTALMENT 2",
                    {{"value_date", Date{2025, 3, 20}}, {"currency", "EUR"}, {"comments", "b"}});
  Movement c = bank("-10.00", "INSTALMENT 1",
                    {{"original_amount", nullptr},
                     {"value_date", nullptr},
                     {"transaction_date", Date{2025, 4, 1}}});
  {
    db::Transaction tx(*db.database);
    apply_multi_fusion(tx.conn(), clock, inv, {a, b, c, a});
    tx.commit();
  }
  const auto merged = reload(inv.id);
  ASSERT_TRUE(merged);
  expect_columns(*merged, {{"original_amount", "-110.00"},
                           {"amount", "110.00"},
                           {"has_bank_row", true},
                           {"reason", "INSTALMENT 1 + INSTALMENT 2"},
                           {"comments", "b"},
                           {"value_date", "2025-03-20"},
                           {"payment_date", "2025-03-20"},
                           {"fusion_status", "manual"},
                           {"fusion_confidence", 1.0},
                           {"validated", true}});
  for (long long id : {a.id, b.id, c.id})
    EXPECT_FALSE(reload(id));

  auto conn = db.conn();
  const auto ledger = match_ledger_entries_of(*conn, inv.id);
  ASSERT_EQ(ledger.size(), 3u) << "a repeated row is consumed once";
  const std::vector<std::pair<long long, const char*>> rows = {
      {a.id, "-40.00"}, {b.id, "-60.00"}, {c.id, "-10.00"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ledger[i].source_id, rows[i].first);
    EXPECT_EQ(ledger[i].amount->to_string(), rows[i].second);
    EXPECT_EQ(ledger[i].side, "bank");
    EXPECT_EQ(ledger[i].direction, "received");
  }
  EXPECT_EQ(ledger[2].entry_date, (Date{2025, 4, 1}));
  EXPECT_EQ(ledger[0].description, "INSTALMENT 1");

  // Unmatching gives back one combined row; the history stays with the invoice.
  Movement fused = *merged;
  const UnfusedPair pair = split_fusion(*conn, clock, fused);
  expect_columns(pair.bank_row, {{"amount", "110.00"},
                                 {"original_amount", "-110.00"},
                                 {"reason", "INSTALMENT 1 + INSTALMENT 2"},
                                 {"direction", "received"}});
  EXPECT_EQ(match_ledger_entries_of(*conn, inv.id).size(), 3u);
}

TEST_P(Fusion, MultiFusionReasonIsCutToTheColumn) {
  Movement inv = invoice("20.00");
  const std::string long_reason(290, 'x');
  Movement a = bank("-10.00", long_reason.c_str(), {{"value_date", Date{2025, 3, 1}}});
  Movement b = bank("-10.00", "ñ-SECOND", {{"value_date", Date{2025, 3, 2}}});
  auto conn = db.conn();
  apply_multi_fusion(*conn, clock, inv, {a, b});
  EXPECT_EQ(*reload(inv.id)->reason, long_reason + " + ñ-SECON");
}

TEST_P(Fusion, MultiFusionRefusalsComeFirstAndChangeNothing) {
  Movement inv = invoice("100.00");
  Movement fused = invoice("7.00", {{"has_bank_row", true}});
  Movement out = bank("-10.00", "OUT");
  Movement in = bank("10.00", "IN");
  const std::string inv_id = std::to_string(inv.id);
  const struct {
    Movement* invoice;
    std::vector<Movement> rows;
    std::string message;
  } cases[] = {
      {&inv, {}, "apply_multi_fusion: no bank rows given"},
      {&fused, {out}, "Movement #" + std::to_string(fused.id) + " is not a PDF-only invoice"},
      {&inv, {out, inv}, "Cannot merge an invoice into itself"},
      {&inv, {out, fused}, "Movement #" + std::to_string(fused.id) + " is not a bank-only row"},
      {&inv, {out, in}, "Cannot merge bank rows of mixed direction: ['emitted', 'received']"},
  };
  auto conn = db.conn();
  for (const auto& c : cases) {
    try {
      apply_multi_fusion(*conn, clock, *c.invoice, c.rows);
      ADD_FAILURE() << "merged: " << c.message;
    } catch (const InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(count("movements"), 4);
  EXPECT_EQ(count("match_ledger_entries"), 0);
  EXPECT_EQ(reload(inv.id)->has_bank_row, false);
}

TEST_P(Fusion, PurgeMatchHistoryDropsOnlyTheListedMovements) {
  auto conn = db.conn();
  for (long long id : {1, 1, 2, 3}) {
    MatchLedgerEntry e;
    e.movement_id = id;
    e.side = "bank";
    insert_match_ledger_entry(*conn, e, clock);
  }
  purge_match_history(*conn, {});
  EXPECT_EQ(count("match_ledger_entries"), 4);
  purge_match_history(*conn, {1, 3});
  EXPECT_EQ(match_ledger_entries_of(*conn, 1).size(), 0u);
  EXPECT_EQ(match_ledger_entries_of(*conn, 2).size(), 1u);
  EXPECT_EQ(count("match_ledger_entries"), 1);
}

}  // namespace
}  // namespace norvane::kefra
