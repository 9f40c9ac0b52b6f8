#include "modules/kefra/services/reading/heuristic_dates.h"

#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_patterns.h"

namespace norvane::kefra {

std::vector<std::string> find_all_dates(std::string_view text) {
  std::vector<std::string> dates;
  for (const auto& m : patterns::numeric_date().find_all(text))
    dates.push_back(m.str(1));
  return dates;
}

std::optional<std::string> find_invoice_date_raw(std::string_view text) {
  if (auto m = patterns::issue_date().search(text)) return std::string(text::trim(m->group(1)));
  if (auto first = patterns::numeric_date().search(text)) return first->str(1);
  return std::nullopt;
}

std::optional<std::string> find_due_date_raw(std::string_view text) {
  if (auto range = patterns::due_date_range().search(text)) return range->str(2);
  if (auto single = patterns::due_date_single().search(text)) return single->str(1);
  return std::nullopt;
}

}  // namespace norvane::kefra
