/*
 * Removes retired tables from the database. One step drops a table only when it is empty and logs
 * an error when rows remain, while the other drops its table whatever it holds. Both pass over an
 * absent table, so they can run again.
 */
#include "core/base/log.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

void drop_zepra_tables(MigrationContext& ctx) {
  auto log = logger("migrate");
  for (const char* table : {"zepra_targets", "zepra_timelines"}) {
    if (!ctx.conn.has_table(table)) continue;
    const int64_t rows = row_count(ctx.conn, table);
    if (rows > 0) {
      // Someone's data: never dropped unattended.
      log->error("migrate: {} still holds {} row(s) — not dropping", table, rows);
      continue;
    }
    ctx.conn.exec("DROP TABLE " + db::quote_identifier(table));
    log->info("migrate: dropped retired table {}", table);
  }
}

void drop_company_rules(MigrationContext& ctx) {
  if (!ctx.conn.has_table("company_rules")) return;
  ctx.conn.exec("DROP TABLE \"company_rules\"");
  logger("migrate")->info("migrate: dropped retired table company_rules");
}

}  // namespace norvane::migrations
