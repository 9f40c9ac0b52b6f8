#include "modules/kefra/services/listing/movement_list.h"

#include <algorithm>

#include "core/text/unicode.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

namespace {

void select_into(db::Connection& conn, const std::string& sql, const db::Params& params,
                 std::vector<Movement>& out) {
  conn.for_each(sql, params, [&](const db::Row& row) {
    out.push_back(Movement::from_row(row));
    return true;
  });
}

}  // namespace

Page<Movement> list_movements(db::Connection& conn, const MovementFilter& filter,
                              const MovementSort& sort, PageRequest request,
                              const RuleMatcher& matches_rule) {
  request = PageRequest::of(request.page, request.per_page);
  const MovementCondition condition = movement_condition(conn, filter, matches_rule);
  Page<Movement> page = Page<Movement>::empty(
      request,
      conn.scalar("SELECT count(*) FROM \"movements\"" + condition.where(), condition.params)
          .as_int());
  if (request.offset() >= page.total) return page;
  db::Params params = condition.params;
  params.push_back(static_cast<long long>(request.per_page));
  params.push_back(request.offset());
  select_into(
      conn,
      movement_select_sql() + condition.where() + movement_order_by(sort) + " LIMIT ? OFFSET ?",
      params, page.items);
  return page;
}

std::vector<Movement> find_movements(db::Connection& conn, const MovementFilter& filter,
                                     const MovementSort& sort, const RuleMatcher& matches_rule,
                                     std::optional<int> limit) {
  const MovementCondition condition = movement_condition(conn, filter, matches_rule);
  db::Params params = condition.params;
  std::string sql = movement_select_sql() + condition.where() + movement_order_by(sort);
  if (limit) {
    sql += " LIMIT ?";
    params.push_back(static_cast<long long>(std::max(*limit, 0)));
  }
  std::vector<Movement> out;
  select_into(conn, sql, params, out);
  return out;
}

std::vector<Movement> search_movements(db::Connection& conn, std::string_view query, int limit) {
  if (text::trim(query).empty() || !conn.has_table("movements")) return {};
  MovementFilter filter;
  filter.search = std::string(query);
  return find_movements(conn, filter, {SortKey::invoice_date, true}, nullptr, limit);
}

}  // namespace norvane::kefra
