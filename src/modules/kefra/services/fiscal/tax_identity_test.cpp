#include "modules/kefra/services/fiscal/tax_identity.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(DeriveVatRegime, FollowsTheSuppliersTaxIdentifier) {
  struct Case {
    const char* vat;
    bool spanish_invoice;
    std::optional<std::string> regime;
  };
  const Case cases[] = {
      {"ES B-12.345.678", true, "es"},
      {"B12345678", true, "es"},
      {"X1234567L", true, "es"},
      {"12345678Z", true, "es"},
      {"DE123456789", true, "adq_intracomunitaria"},
      {"el 123456789", true, "adq_intracomunitaria"},
      {"GB123456789", true, "inversion_sujeto_pasivo"},
      {"123456789", true, "es"},
      {"123456789", false, std::nullopt},
      {"", true, "es"},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_vat_regime(c.vat, c.spanish_invoice), c.regime)
        << c.vat << (c.spanish_invoice ? " (Spanish invoice)" : "");
  }
}

}  // namespace
}  // namespace norvane::kefra
