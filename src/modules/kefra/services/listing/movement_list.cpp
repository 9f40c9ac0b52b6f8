#include "modules/kefra/services/listing/movement_list.h"

#include <algorithm>

#include "core/registries.h"
#include "core/text/unicode.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

MovementPage list_movements(db::Connection& conn, MovementListQuery query) {
  MovementPage page;
  page.per_page = std::clamp(query.per_page, 1, kMaxMovementsPerPage);
  page.page = std::max(query.page, 1);

  std::string where;
  db::Params params;
  const std::string search(text::trim(query.search));
  if (!search.empty()) {
    const auto filter =
        ilike_filter(search, {"company_name", "invoice_number", "reason", "pdf_filename"});
    where = " WHERE " + filter.sql;
    params.assign(filter.params.begin(), filter.params.end());
  }
  page.total = conn.scalar("SELECT count(*) FROM \"movements\"" + where, params).as_int();

  db::Params paged = params;
  paged.push_back(static_cast<long long>(page.per_page));
  paged.push_back(static_cast<long long>(page.page - 1) * page.per_page);
  // A NULL date sorts last on both engines through the CASE key.
  conn.for_each(movement_select_sql() + where +
                    " ORDER BY CASE WHEN COALESCE(\"invoice_date\", \"value_date\") IS NULL "
                    "THEN 1 ELSE 0 END, COALESCE(\"invoice_date\", \"value_date\") DESC, "
                    "\"id\" DESC LIMIT ? OFFSET ?",
                paged, [&](const db::Row& row) {
                  page.movements.push_back(Movement::from_row(row));
                  return true;
                });
  return page;
}

}  // namespace norvane::kefra
