#include "modules/kefra/models/movement.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/golden.h"
#include "tests/support/test_database.h"

namespace norvane::kefra {
namespace {

std::optional<Decimal> money(const char* text) {
  return Decimal::from_string(text);
}

const RuleMatcher kNoRules = [](const Movement&) { return false; };
const RuleMatcher kEveryRule = [](const Movement&) { return true; };

TEST(MovementJson, KeysFollowTheContractOrder) {
  const std::vector<std::string> expected = {
      "id",
      "pdf_number",
      "display_id",
      "direction",
      "amount",
      "original_amount",
      "has_pdf",
      "has_bank_row",
      "credit_note_suspected",
      "invoice_number",
      "company_name",
      "vat_number",
      "project_name",
      "invoice_date",
      "due_date",
      "total_amount",
      "amount_excl_vat",
      "vat_amount",
      "irpf_retention",
      "total_suplidos",
      "supplement",
      "invoice_currency",
      "pdf_filename",
      "value_date",
      "transaction_date",
      "reason",
      "movement_type",
      "currency",
      "payment_date",
      "fusion_status",
      "fusion_confidence",
      "validated",
      "manually_excluded",
      "archived_at",
      "is_excluded",
      "is_missing_pdf",
      "category_id",
      "contact_id",
      "notes",
      "fiscal_category",
      "vat_regime",
      "vat_regime_locked",
      "income_operation_type",
      "income_operation_type_locked",
  };
  std::vector<std::string> keys;
  const auto json = Movement{}.to_json(kNoRules);
  for (const auto& [key, value] : json.items())
    keys.push_back(key);
  EXPECT_EQ(keys, expected);
}

TEST(MovementJson, RendersMoneyDatesAndTimestampsAndCoalescesOldRows) {
  Movement m;
  m.id = 7;
  m.pdf_number = 12;
  m.amount = money("12.3");
  m.total_amount = money("-1234.5");
  m.invoice_date = Date{2025, 3, 1};
  m.archived_at = parse_timestamp("2026-03-01 10:15:00");
  m.invoice_currency.reset();
  m.fiscal_category.reset();
  m.vat_regime_locked.reset();
  m.income_operation_type_locked.reset();
  m.validated.reset();

  const auto j = m.to_json(kNoRules);
  EXPECT_EQ(j["display_id"], "12");
  EXPECT_EQ(j["amount"], "12.30");
  EXPECT_EQ(j["total_amount"], "-1234.50");
  EXPECT_TRUE(j["original_amount"].is_null());
  EXPECT_EQ(j["invoice_date"], "2025-03-01");
  EXPECT_TRUE(j["due_date"].is_null());
  EXPECT_EQ(j["archived_at"], "2026-03-01T10:15:00+00:00");
  EXPECT_EQ(j["invoice_currency"], "EUR");
  EXPECT_EQ(j["fiscal_category"], "not_assigned");
  EXPECT_EQ(j["vat_regime_locked"], false);
  EXPECT_EQ(j["income_operation_type_locked"], false);
  EXPECT_EQ(j["credit_note_suspected"], false);
  EXPECT_TRUE(j["validated"].is_null());  // only the named flags are coalesced
}

TEST(MovementJson, ExclusionComesFromTheFlagOrTheRules) {
  Movement bank;
  bank.has_bank_row = true;
  EXPECT_EQ(bank.to_json(kNoRules)["is_missing_pdf"], true);
  EXPECT_EQ(bank.to_json(kNoRules)["is_excluded"], false);
  EXPECT_EQ(bank.to_json(kEveryRule)["is_excluded"], true);
  EXPECT_EQ(bank.to_json(kEveryRule)["is_missing_pdf"], false);

  bank.manually_excluded = true;
  bool asked = false;
  EXPECT_TRUE(bank.is_excluded([&](const Movement&) { return asked = true; }));
  EXPECT_FALSE(asked);  // the user's flag settles it without evaluating rules

  Movement fused = bank;
  fused.manually_excluded = false;
  fused.has_pdf = true;
  EXPECT_FALSE(fused.is_missing_pdf(kNoRules));
}

TEST(MovementComputed, EurValuePrefersTheBankAmountOnlyWithABankRow) {
  struct Case {
    bool bank;
    const char* amount;
    const char* total;
    const char* expected;
  };
  const Case cases[] = {
      {true, "100.00", "102.54", "100.00"}, {false, "100.00", "102.54", "102.54"},
      {true, nullptr, "102.54", "102.54"},  {false, nullptr, "102.54", "102.54"},
      {true, "100.00", nullptr, "100.00"},  {false, "100.00", nullptr, "100.00"},
      {false, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Movement m;
    m.has_bank_row = c.bank;
    if (c.amount) m.amount = money(c.amount);
    if (c.total) m.total_amount = money(c.total);
    SCOPED_TRACE(std::string(c.bank ? "bank " : "no bank ") + (c.amount ? c.amount : "-") + " " +
                 (c.total ? c.total : "-"));
    EXPECT_EQ(m.eur_value(), c.expected ? money(c.expected) : std::nullopt);
  }
}

TEST(MovementComputed, AmountAnomalyChecksInOrder) {
  struct Case {
    const char* total;
    const char* base;
    const char* vat;
    const char* expected;
  };
  const Case cases[] = {
      {"100.00", "100.00", "21.00", "Total equals the base but VAT is not zero"},
      {"100.00", "100.00", "0.00", nullptr},  // zero-rated
      {"121.00", "21.00", "21.00", "Base equals the VAT amount"},
      {nullptr, "21.00", "21.00", "Base equals the VAT amount"},
      {"21.00", "100.00", "21.00", "VAT amount equals the invoice total"},
      {"121.00", "100.00", "21.00", nullptr},
      {"0.00", "0.00", "0.00", nullptr},
      {"-100.00", "-100.00", "-21.00", "Total equals the base but VAT is not zero"},
      {"-21.00", "-21.00", "-21.00", "Total equals the base but VAT is not zero"},
      {"100.00", "100.00", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Movement m;
    if (c.total) m.total_amount = money(c.total);
    if (c.base) m.amount_excl_vat = money(c.base);
    if (c.vat) m.vat_amount = money(c.vat);
    SCOPED_TRACE(std::string(c.total ? c.total : "-") + " / " + (c.base ? c.base : "-") + " / " +
                 (c.vat ? c.vat : "-"));
    auto anomaly = m.amount_anomaly();
    if (c.expected) {
      ASSERT_TRUE(anomaly);
      EXPECT_EQ(*anomaly, c.expected);
    } else {
      EXPECT_FALSE(anomaly) << *anomaly;
    }
  }
}

TEST(MovementComputed, DisplayIdSignedAmountAndCurrency) {
  Movement m;
  EXPECT_EQ(m.display_id(), "\u2014");
  m.pdf_number = 0;
  EXPECT_EQ(m.display_id(), "0");

  EXPECT_EQ(m.signed_amount(), std::nullopt);
  m.amount = money("10.00");
  EXPECT_EQ(m.signed_amount(), money("-10.00"));
  m.direction = "emitted";
  EXPECT_EQ(m.signed_amount(), money("10.00"));

  EXPECT_EQ(m.invoice_currency_symbol(), "€");
  EXPECT_FALSE(m.needs_fx_warning());
  m.invoice_currency = "USD";
  EXPECT_EQ(m.invoice_currency_symbol(), "$");
  EXPECT_TRUE(m.needs_fx_warning());
  m.has_bank_row = true;
  EXPECT_FALSE(m.needs_fx_warning());
  m.invoice_currency = "CHF";
  EXPECT_EQ(m.invoice_currency_symbol(), "CHF");
  m.invoice_currency.reset();
  EXPECT_EQ(m.invoice_currency_symbol(), "€");
}

TEST(MovementComputed, OverdueFollowsTheEffectiveDueDateAndThePaidRule) {
  const Date today{2025, 6, 15};
  Movement m;
  m.invoice_date = Date{2025, 5, 1};
  EXPECT_EQ(m.effective_due_date(30), (Date{2025, 5, 31}));
  EXPECT_TRUE(m.is_overdue(today, 30));
  EXPECT_FALSE(m.is_overdue(today, 45));  // due exactly today is not overdue

  m.due_date = Date{2025, 6, 20};  // a printed due date wins over the term
  EXPECT_FALSE(m.is_overdue(today, 30));
  m.due_date = Date{2020, 1, 1};
  EXPECT_TRUE(m.is_overdue(today, 30));

  m.validated = true;  // paid by validation alone: never overdue, however old
  EXPECT_TRUE(m.is_paid());
  EXPECT_FALSE(m.is_overdue(today, 30));
  m.validated.reset();
  m.payment_date = Date{2025, 6, 1};
  EXPECT_FALSE(m.is_overdue(today, 30));
  m.payment_date.reset();
  m.has_bank_row = true;
  EXPECT_FALSE(m.is_overdue(today, 30));

  Movement undated;
  EXPECT_EQ(undated.effective_due_date(30), std::nullopt);
  EXPECT_FALSE(undated.is_overdue(today, 30));
}

class PaymentTermSetting : public ::testing::TestWithParam<norvane::testing::Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PaymentTermSetting, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(PaymentTermSetting, FallsBackToThirtyDays) {
  norvane::testing::TempDir dir;
  const auto shared = norvane::testing::fresh_database(GetParam(), dir);
  db::Database& database = *shared;
  schema::Metadata metadata;
  declare_settings_tables(metadata);
  {
    auto lease = database.lease();
    schema::create_all(*lease, metadata);
  }
  EXPECT_EQ(default_payment_term_days(database), 30);
  AppSetting::set(database, "default_payment_term_days", "abc");
  EXPECT_EQ(default_payment_term_days(database), 30);
  AppSetting::set(database, "default_payment_term_days", " 45 ");
  EXPECT_EQ(default_payment_term_days(database), 45);
  AppSetting::set(database, "default_payment_term_days", "99999999999");
  Movement m;
  m.invoice_date = Date{2025, 1, 1};
  // An absurd term stays a valid date instead of overflowing the calendar arithmetic.
  const auto due = m.effective_due_date(default_payment_term_days(database));
  ASSERT_TRUE(due.has_value());
  EXPECT_GT(*due, m.invoice_date);
  EXPECT_LT(*due, (Date{2126, 1, 1}));
}

TEST(MovementComputed, ExtractionNotesReadAsAnObjectOrNothing) {
  Movement m;
  EXPECT_TRUE(m.extraction_notes_object().empty());
  m.extraction_notes = R"({"ocr_used": true, "extra": 1})";
  EXPECT_EQ(m.extraction_notes_object()["ocr_used"], true);
  for (const char* bad : {"not json", "[1, 2]", "\"text\"", ""}) {
    m.extraction_notes = bad;
    EXPECT_TRUE(m.extraction_notes_object().is_object()) << bad;
    EXPECT_TRUE(m.extraction_notes_object().empty()) << bad;
  }
}

// The pages, the export and other modules read the JSON form by key and in order: the order,
// the type of each value and how it is written are kept in a golden file, for a fused row with
// every field of the form filled and for a new, empty row (tests/support/golden.h: renewing).
TEST(MovementJson, AFullAndAnEmptyRowMatchTheGoldenFile) {
  Movement full;
  full.id = 41;
  full.has_pdf = true;
  full.has_bank_row = true;
  full.direction = "emitted";
  full.amount = money("1210.5");
  full.original_amount = money("1210.50");
  full.credit_note_suspected = true;
  full.pdf_number = 17;
  full.invoice_number = "F-2025/017";
  full.company_name = "Talleres Núñez \"Hermanos\" S.L.";
  full.vat_number = "B12345678";
  full.project_name = "Obra Ribera";
  full.invoice_date = Date{2025, 3, 1};
  full.due_date = Date{2025, 3, 31};
  full.total_amount = money("1210.50");
  full.amount_excl_vat = money("1000");
  full.vat_amount = money("210.00");
  full.irpf_retention = money("-150.00");
  full.total_suplidos = money("12.34");
  full.supplement = money("0");
  full.invoice_currency = "USD";
  full.pdf_filename = "17_Talleres Núñez.pdf";
  full.value_date = Date{2025, 3, 4};
  full.transaction_date = Date{2025, 3, 3};
  full.reason = "TRANSF. TALLERES NUNEZ";
  full.movement_type = "TRANSFER";
  full.currency = "EUR";
  full.payment_date = Date{2025, 3, 4};
  full.fusion_status = "manual";
  full.fusion_confidence = 0.875;
  full.validated = true;
  full.manually_excluded = false;
  full.archived_at = parse_timestamp("2026-03-01 10:15:00.250000");
  full.category_id = 3;
  full.contact_id = 9;
  full.notes = "línea 1\nlínea 2";
  full.fiscal_category = "services";
  full.vat_regime = "general";
  full.vat_regime_locked = true;
  full.income_operation_type = "entregas_intracomunitarias";
  full.income_operation_type_locked = true;

  const nlohmann::ordered_json rows = {full.to_json(kNoRules), Movement{}.to_json(kNoRules)};
  EXPECT_TRUE(testing::matches_golden("movement.json", rows.dump(2) + "\n"));
}

}  // namespace
}  // namespace norvane::kefra
