// Raw bytes through the amount and date parsers and the invoice field heuristics: none may crash,
// hang (the pattern match limits), produce JSON that cannot be written, or break the invariants
// the movement writer relies on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/amount_parse.h"
#include "modules/kefra/services/reading/date_parse.h"
#include "modules/kefra/services/reading/extraction_json.h"
#include "modules/kefra/services/reading/heuristic_company.h"
#include "modules/kefra/services/reading/heuristic_fields.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  using namespace norvane::kefra;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto exact = parse_amount_text(input);
  const auto money = parse_amount(input);
  check(!money || exact.has_value());
  if (money) check(*Decimal::parse(*exact) == *money);

  if (const auto date = parse_date(input)) {
    check(date->month >= 1 && date->month <= 12 && date->day >= 1 && date->day <= 31);
  }

  const auto fields = extract_fields_heuristic(input, {"B12345678"});
  check(!fields.currency.empty());
  if (fields.total_amount) check(fields.total_amount->value > Decimal::from_cents(0));
  if (fields.vat_amount) check(!fields.vat_amount->is_negative());
  if (fields.vat_number) check(fields.vat_number->value != "B12345678");
  // Captured fields come from valid UTF-8 matches, so strict serialisation must succeed.
  (void)nlohmann::ordered_json(fields).dump();

  // The company matchers see text as extraction hands it over: valid UTF-8. The hint is the
  // input's first line, as a file name would give it.
  const std::string text = text::to_valid_utf8(input);
  const std::string hint = text.substr(0, std::min(text.find('\n'), size_t{40}));
  if (auto match = fuzzy_match_company_in_text(hint, text)) {
    check(match->confidence >= 0.4 && match->confidence <= 1.0 && !match->name.empty());
  }
  if (auto known = match_known_company(text, {hint, "ACME Servicios", "Talleres Núñez"})) {
    check(known->confidence >= 0.85 && known->confidence <= 1.0);
  }
  return 0;
}
