#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::kefra {

// One entry of a fixed fiscal vocabulary. The register export keys on `key`, so keys are never
// renamed; the labels are what drop-downs and the exported registers show.
struct FiscalOption {
  std::string_view key;
  std::string_view en;
  std::string_view es;
};

// The vocabularies, in the order drop-downs and exports list them.
const std::vector<FiscalOption>& expense_fiscal_categories();
const std::vector<FiscalOption>& income_fiscal_categories();
const std::vector<FiscalOption>& vat_regimes();
const std::vector<FiscalOption>& income_operation_types();

// Income categories for an emitted movement, expense categories for anything else.
const std::vector<FiscalOption>& allowed_fiscal_categories(std::string_view direction);
// No regime is valid on an emitted movement; the three regimes otherwise.
const std::vector<FiscalOption>& allowed_vat_regimes(std::string_view direction);
bool contains_key(const std::vector<FiscalOption>& options, std::string_view key);

// The display label of a key: empty for no key; the Spanish label when `language` is "es"
// (falling back to the English one); the key itself when the vocabulary does not know it.
std::string fiscal_label(const std::optional<std::string>& key,
                         const std::vector<FiscalOption>& options, std::string_view language);

}  // namespace norvane::kefra
