#include "modules/kefra/services/matching/proposal_engine.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/settings.h"
#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {
namespace {

const Date kDay{2026, 3, 1};

// A proposal reduced to what the assertions compare.
struct Card {
  std::string kind;
  std::vector<long long> invoices;
  long long bank;
  bool high;
  bool operator==(const Card&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Card& c) {
  os << c.kind << " [";
  for (auto id : c.invoices)
    os << id << " ";
  return os << "] -> " << c.bank << (c.high ? " high" : "");
}

class ProposalEngineTest : public KefraDbTest {
 protected:
  void SetUp() override {
    schema::Metadata settings;
    declare_settings_tables(settings);
    schema::create_all(*db.conn(), settings);
  }
  long long insert(Movement m) {
    insert_movement(*db.conn(), m, clock);
    return m.id;
  }
  long long invoice(const char* amount, int day, std::string name = "ACME SL") {
    Movement m;
    m.has_pdf = true;
    m.amount = Decimal::from_string(amount);
    m.invoice_date = kDay.plus_days(day);
    m.company_name = std::move(name);
    return insert(std::move(m));
  }
  long long bank(const char* amount, int day, std::string reason = "RECIBO ACME SL") {
    Movement m;
    m.has_bank_row = true;
    m.amount = Decimal::from_string(amount);
    m.value_date = kDay.plus_days(day);
    m.reason = std::move(reason);
    return insert(std::move(m));
  }
  void reject(long long invoice_id, long long bank_id) {
    db.conn()->execute(
        "INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)",
        {invoice_id, bank_id});
  }
  std::vector<Card> cards(const RuleMatcher& rules = {}) {
    std::vector<Card> out;
    for (const auto& p : find_proposals(*db.database, rules)) {
      std::vector<long long> ids;
      for (const auto& inv : p.invoices)
        ids.push_back(inv.id);
      out.push_back({p.kind, ids, p.bank.id, p.high});
    }
    return out;
  }

  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
};

INSTANTIATE_TEST_SUITE_P(Backends, ProposalEngineTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(ProposalEngineTest, GreedyByScoreThenLowerIdsEachRowOnce) {
  const auto a = invoice("100.00", 0), b = invoice("100.00", 40);
  const auto x = bank("100.00", 0), y = bank("100.00", 1);
  // Two identical invoices and two identical bank rows: ties go to the lower ids.
  const auto c = invoice("50.00", 0), d = invoice("50.00", 0);
  const auto z1 = bank("50.00", 0), z2 = bank("50.00", 0);
  // a is the best invoice for both x and y; y falls back to b.
  EXPECT_EQ(cards(), (std::vector<Card>{{"1:1", {a}, x, true},
                                        {"1:1", {c}, z1, true},
                                        {"1:1", {d}, z2, true},
                                        {"1:1", {b}, y, false}}));
}

TEST_P(ProposalEngineTest, RejectedPairsNeverComeBackAloneOrInAGroup) {
  const auto a = invoice("100.00", 0);
  const auto x = bank("100.00", 0), y = bank("100.00", 1);
  const auto i1 = invoice("110.00", 0, "BETA SL"), i2 = invoice("220.00", 0, "BETA SL");
  const auto g = bank("330.00", 2, "TRANSF. BETA SL");
  EXPECT_EQ(cards(), (std::vector<Card>{{"1:1", {a}, x, true}, {"n:1", {i1, i2}, g, false}}));

  reject(a, x);
  reject(i1, g);
  EXPECT_EQ(cards(), (std::vector<Card>{{"1:1", {a}, y, true}}));
}

TEST_P(ProposalEngineTest, GroupedCardsNeverReuseAClaimedInvoiceAndAreNeverHigh) {
  const auto i1 = invoice("110.00", 0), i2 = invoice("220.00", 0);
  const auto z = bank("220.00", 0);
  bank("330.00", 1, "TRANSF. ACME SL");  // only i1 + i2, and i2 is taken by z
  const auto i3 = invoice("70.00", 0, "BETA SL"), i4 = invoice("140.00", 0, "BETA SL");
  const auto h = bank("210.00", 1, "BETA SL PAGO");
  bank("210.00", 2, "ZETA");  // the same total, but the names disagree

  const auto proposals = find_proposals(*db.database, {});
  ASSERT_EQ(proposals.size(), 2u);
  EXPECT_EQ(proposals[0].invoice->id, i2);
  EXPECT_EQ(proposals[0].bank.id, z);
  const Proposal& grouped = proposals[1];
  EXPECT_EQ(grouped.kind, "n:1");
  EXPECT_FALSE(grouped.invoice.has_value());
  EXPECT_EQ(grouped.invoices[0].id, i3);
  EXPECT_EQ(grouped.invoices[1].id, i4);
  EXPECT_EQ(grouped.bank.id, h);
  EXPECT_FALSE(grouped.high);
  EXPECT_EQ(grouped.reason, "2 invoices totalling 210.00 € · names match the bank reason");
  EXPECT_EQ(proposal_movement_ids(proposals), (std::unordered_set<long long>{i2, z, i3, i4, h}));
  (void)i1;
}

TEST_P(ProposalEngineTest, PoolsLeaveOutExcludedArchivedMatchedAndRuledRows) {
  int rule_calls = 0;
  long long ruled = -1;
  const RuleMatcher rules = [&](const Movement& m) {
    ++rule_calls;
    return m.id == ruled;
  };
  invoice("100.00", 0);
  EXPECT_TRUE(cards(rules).empty());
  EXPECT_EQ(rule_calls, 0) << "no bank row at all: nothing is loaded";

  auto conn = db.conn();
  conn->execute("UPDATE movements SET manually_excluded = ?", {true});
  Movement archived;
  archived.has_pdf = true;
  archived.amount = Decimal::from_string("100.00");
  archived.archived_at = clock.now_utc();
  insert(archived);
  Movement matched = archived;
  matched.id = 0;
  matched.archived_at.reset();
  matched.has_bank_row = true;
  insert(matched);
  ruled = invoice("100.00", 0);
  const auto x = bank("100.00", 0);
  EXPECT_TRUE(cards(rules).empty());
  EXPECT_GT(rule_calls, 0);

  const auto open = invoice("100.00", 0);
  EXPECT_EQ(cards(rules), (std::vector<Card>{{"1:1", {open}, x, true}}));
  EXPECT_EQ(cards(), (std::vector<Card>{{"1:1", {ruled}, x, true}})) << "no rule enabled";
}

TEST_P(ProposalEngineTest, ReadsTheStoredTolerance) {
  const auto a = invoice("100.00", 0);
  const auto x = bank("100.50", 0);
  EXPECT_TRUE(cards().empty());
  AppSetting::set(*db.database, "kefra.match_amount_tolerance", "1.00");
  EXPECT_EQ(cards(), (std::vector<Card>{{"1:1", {a}, x, true}}));
  AppSetting::set(*db.database, "kefra.match_amount_tolerance", "150");
  EXPECT_TRUE(cards().empty()) << "out of bounds: back to 0.05";
}

TEST_P(ProposalEngineTest, PagePathsTreatAFailureAsNoProposals) {
  const auto a = invoice("100.00", 0);
  const auto x = bank("100.00", 0);
  EXPECT_EQ(proposal_movement_ids(*db.database, {}), (std::unordered_set<long long>{a, x}));
  db.conn()->exec("DROP TABLE match_rejections");
  LogCapture log;
  EXPECT_THROW(find_proposals(*db.database, {}), std::exception);
  EXPECT_TRUE(find_proposals_or_empty(*db.database, {}).empty());
  EXPECT_TRUE(proposal_movement_ids(*db.database, {}).empty());
  EXPECT_TRUE(log.contains("match proposals failed"));
}

}  // namespace
}  // namespace norvane::kefra
