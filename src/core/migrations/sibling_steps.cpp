/*
 * Repairs and extends tables kept next to the core ones: project flags, message drafts, billing
 * allocations, invoice numbers and templates. Before a unique index is created, duplicates are
 * dealt with in one of two ways: surplus drafts are deleted, but repeated invoice numbers are only
 * reported and the index is left out. The backfill and the copy first look for rows already
 * written, so running them again does not add the same data twice.
 */
#include <map>
#include <tuple>

#include "core/base/log.h"
#include "core/decimal.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

// Only NULL flags become false, so a project already marked true keeps its mark. A missing column
// is skipped on its own, without affecting the other.
void settle_hovar_project_flags(MigrationContext& ctx) {
  const auto present = present_columns(ctx.conn, "hovar_projects");
  for (const char* column : {"is_internal", "is_archived"}) {
    if (!present.count(column)) continue;
    const std::string c = db::quote_identifier(column);
    ctx.conn.execute("UPDATE \"hovar_projects\" SET " + c + " = " + flag_literal(ctx.conn, false) +
                     " WHERE " + c + " IS NULL");
  }
}

void add_composer_draft_unique_index(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!has_columns(conn, "tundo_messages",
                   {"lead_id", "channel", "status", "is_composer_draft", "updated_at"})) {
    return;
  }
  const std::string draft_flag = flag_literal(conn, true);
  // The same condition picks the groups, the rows to delete and, spelled out again below, the rows
  // covered by the index. If they drift apart, duplicates can remain and the index creation fails.
  const std::string drafts =
      "\"channel\" = 'email' AND \"status\" = 'draft' AND \"is_composer_draft\" = " + draft_flag;
  const auto leads = conn.query("SELECT \"lead_id\" FROM \"tundo_messages\" WHERE " + drafts +
                                " GROUP BY \"lead_id\" HAVING count(*) > 1 ORDER BY \"lead_id\"");
  for (const auto& lead : leads) {
    const db::Value lead_id = lead.at("lead_id");
    // IS NOT DISTINCT FROM also matches a NULL lead_id, which GROUP BY collects into one group. A
    // plain equals sign would find no rows for it, and front() below needs at least one.
    const auto ids = conn.query(
        "SELECT \"id\" FROM \"tundo_messages\" WHERE " + drafts +
            " AND \"lead_id\" IS NOT DISTINCT FROM ? ORDER BY \"updated_at\" DESC, \"id\" DESC",
        {lead_id});
    // The most recently updated draft comes first, with the higher id deciding a tie; every later
    // row is deleted.
    const int64_t kept = ids.front().integer("id");
    for (size_t i = 1; i < ids.size(); ++i) {
      conn.execute("DELETE FROM \"tundo_messages\" WHERE \"id\" = ?", {ids[i].integer("id")});
    }
    logger("migrate")->info("migrate: collapsed duplicate composer drafts for lead {} (kept id={})",
                            lead_id.as_text(), kept);
  }
  // This has to follow the deletions, since a unique index cannot be built while duplicates exist.
  conn.exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS \"ux_tundo_messages_composer_draft\" ON "
      "\"tundo_messages\" (\"lead_id\") WHERE channel = 'email' AND status = 'draft' AND "
      "is_composer_draft = " +
      draft_flag);
}

// Rebuilds allocation rows from entries that carry an invoice stamp. Minutes are summed per
// invoice, project, task and comment, then written as hours.
void backfill_hovar_allocations_from_stamps(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!has_columns(conn, "hovar_entries",
                   {"invoiced_at", "draft_invoice_id", "duration_minutes", "project_id", "task_id",
                    "comment"}) ||
      !has_columns(conn, "hovar_billing_allocations",
                   {"project_id", "task_id", "comment", "hours", "source_ref", "created_at"})) {
    return;
  }
  // Read once before any insert, so an invoice with an allocation from earlier is skipped whole,
  // while several groups of one invoice can still be written in this run.
  std::set<std::string> allocated;
  for (const auto& row :
       conn.query("SELECT DISTINCT \"source_ref\" FROM "
                  "\"hovar_billing_allocations\" WHERE \"source_ref\" IS NOT NULL")) {
    allocated.insert(row.text("source_ref"));
  }

  struct Group {
    db::Value project_id;
    db::Value task_id;
    std::optional<std::string> comment;
    std::string reference;
    Decimal minutes;
  };
  // Keyed on the value texts with a null marker, so that null and "" stay different keys.
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  const auto key_text = [](const db::Value& v) {
    return v.is_null() ? std::string("\x01") : v.as_text();
  };
  // The map gives a group's position in the vector. The vector keeps the order in which groups
  // first appear by entry id, and the inserts follow that order.
  std::map<Key, size_t> index;
  std::vector<Group> groups;
  const auto entries = conn.query(
      "SELECT \"project_id\", \"task_id\", \"comment\", \"draft_invoice_id\", "
      "\"duration_minutes\" FROM \"hovar_entries\" WHERE \"invoiced_at\" IS NOT NULL AND "
      "\"draft_invoice_id\" IS NOT NULL AND \"duration_minutes\" IS NOT NULL ORDER BY \"id\"");
  for (const auto& entry : entries) {
    const std::string reference = "pravel:invoice:" + entry.text("draft_invoice_id");
    if (allocated.count(reference)) continue;
    const auto minutes = entry.decimal("duration_minutes");
    if (!minutes) continue;
    std::optional<std::string> comment;
    if (!entry.is_null("comment")) {
      // Blank comments become null and outer spaces are dropped, so " call " and "call" fall into
      // the same group.
      comment = trim(entry.text("comment"));
      if (comment->empty()) comment.reset();
    }
    const Key key{reference, key_text(entry.at("project_id")), key_text(entry.at("task_id")),
                  comment ? *comment : std::string("\x01")};
    // For a new key the stored position is the current size, which is exactly where push_back puts
    // the group. For a known key, emplace changes nothing and returns the earlier position.
    auto [it, fresh] = index.emplace(key, groups.size());
    if (fresh) {
      groups.push_back({entry.at("project_id"), entry.at("task_id"), comment, reference, {}});
    }
    groups[it->second].minutes += *minutes;
  }

  const std::string now = now_text();
  for (const auto& group : groups) {
    // The divisor is 60.00, given in cents: entries of 60 and 30 minutes make 90, stored as 1.5
    // hours. A total of zero or less writes no row.
    const Decimal hours = *group.minutes.divided_by(Decimal::from_cents(6000));
    if (hours <= Decimal()) continue;
    conn.execute(
        "INSERT INTO \"hovar_billing_allocations\" (\"project_id\", \"task_id\", \"comment\", "
        "\"hours\", \"source_ref\", \"created_at\") VALUES (?, ?, ?, ?, ?, ?)",
        {group.project_id, group.task_id, db::Value(group.comment), hours, group.reference, now});
  }
}

// Takes a bare connection, so it can be called without a migration context. Either the index is
// created or an error is logged, and no invoice row changes in either case.
void ensure_invoice_number_index(db::Connection& conn) {
  if (!has_columns(conn, "invoices", {"id", "number"})) return;
  // NULL numbers are left out, matching the index condition. Sorting by number puts equal numbers
  // next to each other, which the grouping loop below depends on.
  const auto rows = conn.query(
      "SELECT \"number\", \"id\" FROM \"invoices\" WHERE \"number\" IN (SELECT \"number\" FROM "
      "\"invoices\" WHERE \"number\" IS NOT NULL GROUP BY \"number\" HAVING count(*) > 1) "
      "ORDER BY \"number\", \"id\"");
  if (rows.empty()) {
    conn.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS \"ux_invoices_number\" ON \"invoices\" (\"number\") "
        "WHERE number IS NOT NULL");
    return;
  }
  // Fiscal records are never deleted or renumbered automatically: report and leave as is.
  std::string report;
  for (size_t i = 0; i < rows.size();) {
    const db::Value number = rows[i].at("number");
    std::string ids;
    // The inner loop moves i past one run of equal numbers, which is why the outer loop has no
    // step of its own. Number A-1 on ids 3 and 7 reads "A-1 (invoice ids 3, 7)".
    for (; i < rows.size() && rows[i].at("number") == number; ++i) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(rows[i].integer("id"));
    }
    if (!report.empty()) report += "; ";
    report += number.as_text() + " (invoice ids " + ids + ")";
  }
  logger("migrate")->error(
      "migrate: invoices.number has DUPLICATE numbers, so the unique index ux_invoices_number "
      "was NOT created and nothing was changed: {}. Resolve them by hand (fiscal records are "
      "never deleted or renumbered automatically).",
      report);
}

void add_invoice_number_unique_index(MigrationContext& ctx) {
  ensure_invoice_number_index(ctx.conn);
}

void copy_tundo_templates_to_message_templates(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!conn.has_table("tundo_templates") || !conn.has_table("message_templates")) return;
  // A single row in the target stops the copy, so source ids cannot clash with rows already there.
  if (row_count(conn, "message_templates") > 0) return;
  const auto source = present_columns(conn, "tundo_templates");
  // Gives the quoted column name, or an SQL expression in its place when the old table lacks the
  // column. id and name have no such substitute and must exist.
  const auto column_or = [&](const char* column, const char* fallback) {
    return source.count(column) ? db::quote_identifier(column) : std::string(fallback);
  };
  // COALESCE covers NULL values inside rows as well as missing columns, so a template without a
  // channel becomes 'email' in both cases.
  conn.execute(
      "INSERT INTO \"message_templates\" (\"id\", \"name\", \"channel\", \"subject\", \"body\", "
      "\"claude_instructions\", \"modules\", \"created_at\") SELECT \"id\", \"name\", "
      "COALESCE(" +
      column_or("channel", "NULL") + ", 'email'), " + column_or("subject", "''") + ", " +
      column_or("body", "''") + ", COALESCE(" + column_or("claude_instructions", "NULL") +
      ", ''), 'tundo', " + column_or("created_at", "NULL") +
      " FROM \"tundo_templates\" ORDER BY \"id\"");
  // The rows keep their own ids: the id generator must continue after them.
  conn.resync_id_generator("message_templates");
}

}  // namespace norvane::migrations
