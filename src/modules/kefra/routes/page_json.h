#pragma once

#include <nlohmann/json.hpp>

#include "modules/kefra/services/listing/page.h"

namespace norvane::kefra {

// Where a paged answer is: `page`, `per_page`, `pages`, `total`, in this order, after whatever
// the answer already holds. The items are written by the route, under the key its page reads.
template <class T>
void write_page_fields(nlohmann::ordered_json& answer, const Page<T>& page) {
  answer["page"] = page.page;
  answer["per_page"] = page.per_page;
  answer["pages"] = page.pages;
  answer["total"] = page.total;
}

}  // namespace norvane::kefra
