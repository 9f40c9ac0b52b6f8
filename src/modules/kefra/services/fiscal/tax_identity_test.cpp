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

TEST(DeriveIncomeOperationType, TheBuyersCountryDecidesBeforeTheIdentifier) {
  struct Case {
    const char* vat;
    const char* country;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"ESB12345678", " us ", "operacion_exenta_con_derecho_a_deduccion"},
      {"DE123456789", "ES", "operacion_interior"},
      {"", "fr", "prestaciones_servicios_intracomunitarios"},
      {"FR12345678901", "", "prestaciones_servicios_intracomunitarios"},
      {"B-12.345.678", "", "operacion_interior"},
      {"ES 99999999", "", "operacion_interior"},
      {"CH123456", "", "operacion_exenta_con_derecho_a_deduccion"},
      {"123456789", "", std::nullopt},
      {"", "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_income_operation_type(c.vat, c.country), c.type)
        << "'" << c.vat << "' / '" << c.country << "'";
  }
}

}  // namespace
}  // namespace norvane::kefra
