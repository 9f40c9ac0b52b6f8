#include "modules/kefra/services/fiscal/fiscal_vocabulary.h"

#include <algorithm>

#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

const std::vector<FiscalOption>& expense_fiscal_categories() {
  static const std::vector<FiscalOption> options = {
      {"consumables", "Consumables", "Materiales consumidos"},
      {"personnel_costs", "Personnel costs", "Coste de personal"},
      {"interest_and_financial_expenses", "Interest & financial expenses",
       "Intereses y gastos financieros"},
      {"non_state_taxes", "Non-state taxes", "Tributos no estatales"},
      {"rent_and_insurance_premiums", "Rent & insurance premiums", "Alquileres y primas de seguro"},
      {"contracted_supplies_and_external_services", "Contracted supplies & external services",
       "Trabajos, suministros y servicios exteriores"},
      {"other_deductible_expenses", "Other deductible expenses", "Otros gastos deducibles"},
      {"non_deductible_expenses", "Non-deductible expenses", "Gastos no deducibles"},
      {kFiscalNotAssigned, "— Not assigned —", "— No asignado —"},
  };
  return options;
}

const std::vector<FiscalOption>& income_fiscal_categories() {
  static const std::vector<FiscalOption> options = {
      {"provision_of_services", "Provision of services", "Prestación de servicios"},
      {"grants", "Grants", "Subvenciones"},
      {"miscellaneous_income", "Miscellaneous income", "Ingresos varios"},
      {"financial_income", "Financial income", "Ingresos financieros"},
      {"extraordinary_income", "Extraordinary income", "Ingresos extraordinarios"},
      {"non_taxable_income", "Non-taxable income", "Ingresos no computables"},
      {kFiscalNotAssigned, "— Not assigned —", "— No asignado —"},
  };
  return options;
}

const std::vector<FiscalOption>& vat_regimes() {
  static const std::vector<FiscalOption> options = {
      {"es", "ES", "Operación interior"},
      {"adq_intracomunitaria", "Intra-Community Acquisition", "Adquisición intracomunitaria"},
      {"inversion_sujeto_pasivo", "Reverse Charge", "Inversión del sujeto pasivo"},
  };
  return options;
}

const std::vector<FiscalOption>& income_operation_types() {
  static const std::vector<FiscalOption> options = {
      {"operacion_interior", "Domestic", "Operación interior"},
      {"operacion_exenta_con_derecho_a_deduccion", "Exempt (right to deduct)",
       "Operación exenta con derecho a deducción"},
      {"prestaciones_servicios_intracomunitarios", "Intra-Community Services",
       "Prestaciones de servicios intracomunitarios"},
      {"entregas_intracomunitarias", "Intra-Community Goods", "Entregas intracomunitarias"},
  };
  return options;
}

const std::vector<FiscalOption>& allowed_fiscal_categories(std::string_view direction) {
  return direction == kEmitted ? income_fiscal_categories() : expense_fiscal_categories();
}

const std::vector<FiscalOption>& allowed_vat_regimes(std::string_view direction) {
  static const std::vector<FiscalOption> none;
  return direction == kEmitted ? none : vat_regimes();
}

bool contains_key(const std::vector<FiscalOption>& options, std::string_view key) {
  return std::any_of(options.begin(), options.end(),
                     [key](const FiscalOption& option) { return option.key == key; });
}

std::string fiscal_label(const std::optional<std::string>& key,
                         const std::vector<FiscalOption>& options, std::string_view language) {
  if (!key) return "";
  for (const auto& option : options) {
    if (option.key != *key) continue;
    if (language == "es" && !option.es.empty()) return std::string(option.es);
    return std::string(option.en.empty() ? option.key : option.en);
  }
  return *key;
}

}  // namespace norvane::kefra
