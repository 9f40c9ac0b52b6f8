#include "modules/kefra/services/bank/bank_values.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(BankValues, AmountsInEitherNotation) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"-1.234,56", "-1234.56"},   {"1,234.56", "1234.56"}, {"12,5", "12.50"},
      {"1,234", "1234.00"},        {"1.234", "1.23"},       {" -45.5 € ", "-45.50"},
      {"1 234,56 EUR", "1234.56"}, {"", std::nullopt},      {"nan", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [cell, amount] : cases) {
    const auto read = read_bank_amount(cell);
    EXPECT_EQ(read ? std::optional<std::string>(read->to_string()) : std::nullopt,
              amount ? std::optional<std::string>(*amount) : std::nullopt)
        << cell;
  }
}

TEST(BankValues, DatesDayFirst) {
  const std::pair<const char*, std::optional<Date>> cases[] = {
      {"03/04/2025", Date{2025, 4, 3}},
      {"2025-03-15 00:00:00", Date{2025, 3, 15}},
      {"15/03/2025 10:30", Date{2025, 3, 15}},
      {"15/03/25", Date{2025, 3, 15}},
      {"", std::nullopt},
      {"COMISION", std::nullopt},
  };
  for (const auto& [cell, date] : cases)
    EXPECT_EQ(read_bank_date(cell), date) << cell;
}

}  // namespace
}  // namespace norvane::kefra
