#pragma once

#include <string_view>

#include "core/text/numbers.h"
#include "web/http.h"

namespace norvane::kefra {

// A whole-number query parameter (a page number, a page size) within [min, max]; the fallback
// when it is absent, not a whole number or out of range.
inline int whole_param(const web::Request& request, std::string_view name, int fallback, int min,
                       int max) {
  const auto text = request.param(name);
  if (!text) return fallback;
  const auto number = text::parse_whole_number(*text);
  if (!number || *number < min || *number > max) return fallback;
  return static_cast<int>(*number);
}

}  // namespace norvane::kefra
