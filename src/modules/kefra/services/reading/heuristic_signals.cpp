#include "modules/kefra/services/reading/heuristic_signals.h"

#include "modules/kefra/services/reading/heuristic_patterns.h"

namespace norvane::kefra {

std::string detect_currency(std::string_view text) {
  const size_t usd = patterns::currency_usd().count(text);
  const size_t gbp = patterns::currency_gbp().count(text);
  const size_t eur = patterns::currency_eur().count(text);
  std::string best = "EUR";
  size_t best_count = eur;
  for (const auto& [code, count] :
       {std::pair<const char*, size_t>{"USD", usd}, {"GBP", gbp}, {"EUR", eur}}) {
    if (count > best_count) {
      best = code;
      best_count = count;
    }
  }
  return best_count == 0 ? "EUR" : best;
}

bool detect_credit_note(std::string_view text) {
  if (text.empty()) return false;
  return patterns::credit_note().contains(text);
}

}  // namespace norvane::kefra
