#include "modules/kefra/services/matching/group_search.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

struct Rows {
  std::vector<Movement> rows;
  Movement bank;

  explicit Rows(const char* bank_amount, std::string reason = "TRANSF. ACME SL") {
    bank.id = 100;
    bank.has_bank_row = true;
    bank.amount = Decimal::from_string(bank_amount);
    bank.reason = std::move(reason);
    bank.value_date = Date{2026, 4, 1};
  }
  Rows& add(long long id, const char* amount, std::string name = "ACME SL",
            std::optional<Date> date = Date{2026, 3, 1}, std::string currency = "EUR") {
    Movement m;
    m.id = id;
    m.has_pdf = true;
    m.amount = Decimal::from_string(amount);
    m.company_name = std::move(name);
    m.invoice_date = date;
    m.invoice_currency = std::move(currency);
    rows.push_back(std::move(m));
    return *this;
  }
  std::vector<const Movement*> pool() const {
    std::vector<const Movement*> out;
    for (const auto& m : rows)
      out.push_back(&m);
    return out;
  }
  GroupSearch search(long long cap = kMaxNodes) const {
    return search_groups(bank, pool(), MatchConfig{}, cap);
  }
};

using Ids = std::vector<long long>;

TEST(GroupSearch, FindsOnlyGroupsNeverTheSingleEqualInvoice) {
  Rows r("300.00");
  r.add(1, "100.00").add(2, "200.00").add(3, "300.00");
  const auto found = r.search();
  ASSERT_EQ(found.solutions.size(), 1u);
  EXPECT_EQ(found.solutions[0].invoice_ids, (Ids{2, 1})) << "ranked by amount within a name";
  EXPECT_EQ(found.solutions[0].total.to_string(), "300.00");
  EXPECT_EQ(found.solutions[0].reason,
            "2 invoices totalling 300.00 EUR · names match the bank reason");
  EXPECT_FALSE(found.truncated);

  Rows within("300.00");
  within.add(1, "100.00").add(2, "199.97");
  EXPECT_EQ(within.search().solutions.size(), 1u) << "0.03 short is within the tolerance";
}

TEST(GroupSearch, OnlyEuroOrUnrecordedCurrenciesAddUp) {
  Rows r("300.00");
  r.add(1, "100.00").add(2, "200.00", "ACME SL", Date{2026, 3, 1}, "USD");
  EXPECT_TRUE(r.search().solutions.empty());
  Rows unrecorded("300.00");
  unrecorded.add(1, "100.00").add(2, "200.00", "ACME SL", Date{2026, 3, 1}, "");
  EXPECT_EQ(unrecorded.search().solutions.size(), 1u);
}

TEST(GroupSearch, RanksByNameThenSizeThenDateSpan) {
  Rows r("300.00", "TRANSF. ACME SL");
  r.add(1, "150.00", "ZETA", Date{2026, 3, 1})
      .add(2, "150.00", "ZETA", Date{2026, 1, 1})
      .add(3, "120.00", "ACME SL")
      .add(4, "180.00", "ACME SL")
      .add(5, "50.00", "ZETA", Date{2026, 3, 2})
      .add(6, "250.00", "ZETA", Date{2026, 3, 5})
      .add(7, "250.00", "ZETA", Date{2026, 2, 1})
      .add(8, "100.00", "ZETA", Date{2026, 3, 1});
  const auto found = r.search();
  std::vector<Ids> order;
  for (const auto& s : found.solutions)
    order.push_back(s.invoice_ids);
  EXPECT_EQ(order, (std::vector<Ids>{{4, 3},  // best names first
                                     {6, 5},  // then pairs by span: 3 days,
                                     {7, 5},  // 29 days,
                                     {1, 2},  // 59 days
                                     {1, 8, 5},
                                     {2, 8, 5}}));
}

TEST(GroupSearch, CapsAndRefusals) {
  Rows r("300.00");
  r.add(1, "100.00").add(2, "200.00");
  const auto capped = r.search(2);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.nodes, 2);
  const auto full = r.search(3);
  EXPECT_EQ(full.solutions.size(), 1u);
  EXPECT_TRUE(full.truncated) << "reaching the cap is truncation even with a solution";
  EXPECT_FALSE(r.search(4).truncated);

  Rows not_bank_only("300.00");
  not_bank_only.add(1, "100.00").add(2, "200.00");
  not_bank_only.bank.has_pdf = true;
  EXPECT_EQ(not_bank_only.search().nodes, 0);
  Rows one("300.00");
  one.add(1, "300.00");
  EXPECT_EQ(one.search().nodes, 0);
}

TEST(GroupSearch, StopsRecordingAtTheExploredLimit) {
  Rows r("2.00", "X");
  for (int i = 1; i <= 60; ++i)
    r.add(i, "1.00", "Y");
  const auto found = r.search();
  EXPECT_TRUE(found.truncated);
  EXPECT_EQ(found.solutions.size(), static_cast<size_t>(kMaxSolutions));
}

}  // namespace
}  // namespace norvane::kefra
