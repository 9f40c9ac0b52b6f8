/*
 * Brings a database up to the declared schema at start. run_migrations sorts the steps, compares
 * them with the stored version, has take_snapshot back up the file when steps are pending, lets
 * sync_schema add tables and columns, and then runs the pending steps in one transaction. The
 * order matters: the snapshot precedes the first write, and the steps see the synced schema. The
 * invoice-number index retry and ANALYZE come last and only log their failures, while a failure in
 * the sync or in a step leaves as MigrationFailed.
 */
#include "core/migrate.h"

#include <algorithm>
#include <system_error>

#include "core/base/log.h"
#include "core/migrations/additive_sync.h"
#include "core/migrations/steps.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// The step whose body the invoice-number index retry repeats at every later start.
constexpr int kInvoiceNumberIndexVersion = 17;

std::string version_list(const std::vector<const MigrationStep*>& steps) {
  std::string out = "[";
  for (const auto* step : steps) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(step->version);
  }
  return out + "]";
}

// Sorts pointers, not copies, so the caller's vector must outlive the result. Equal versions end
// up as neighbours, so comparing each entry with the one before it finds every duplicate; a list
// of 3, 1, 2 comes back as 1, 2, 3.
std::vector<const MigrationStep*> in_version_order(const std::vector<MigrationStep>& steps) {
  std::vector<const MigrationStep*> ordered;
  for (const auto& step : steps)
    ordered.push_back(&step);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto* a, const auto* b) { return a->version < b->version; });
  for (size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i]->version == ordered[i - 1]->version) {
      throw std::logic_error("two migration steps share version " +
                             std::to_string(ordered[i]->version));
    }
  }
  return ordered;
}

// Compares resolved paths, so a relative path or a symbolic link to the same file still matches.
// Each call has its own error code because a successful second call would clear the first one's
// failure; a path that cannot be resolved counts as a different file.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1;
  std::error_code ec2;
  const auto ca = fs::weakly_canonical(a, ec1);
  const auto cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

// Only the live product database is ever copied, and only when it already holds data: a brand-
// new file has nothing to protect.
bool worth_snapshotting(db::Database& db, const MigrationOptions& options) {
  const auto* sqlite = dynamic_cast<const db::SqliteDatabase*>(&db);
  if (!sqlite || options.product_db_path.empty()) return false;
  if (!same_file(sqlite->path(), options.product_db_path)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(sqlite->path(), ec)) return false;
  // A file that was only opened (its header written by the journal-mode switch) holds no table.
  return !db.lease()->table_names().empty();
}

// Returns the snapshot's file name when one was taken.
std::optional<std::string> take_snapshot(db::Database& db, const MigrationOptions& options,
                                         const std::vector<const MigrationStep*>& pending) {
  if (pending.empty() || !worth_snapshotting(db, options)) return std::nullopt;
  auto log = logger("migrate");
  try {
    // Thrown inside the try so that a missing callback is handled like a failed backup: fatal when
    // a destructive step is pending, a warning otherwise.
    if (!options.take_premigration_snapshot) throw std::runtime_error("no backup service");
    const std::string file = options.take_premigration_snapshot();
    log->warn("migrate: pre-migration snapshot {} (pending steps: {})", file,
              version_list(pending));
    return file;
  } catch (const std::exception& e) {
    std::vector<const MigrationStep*> destructive;
    for (const auto* step : pending) {
      if (step->destructive) destructive.push_back(step);
    }
    if (!destructive.empty()) {
      throw MigrationSnapshotError("cannot back up before destructive migration step(s) " +
                                   version_list(destructive) + ": " + e.what());
    }
    log->warn("migrate: snapshot failed ({}); pending steps are additive", e.what());
  }
  return std::nullopt;
}

void run_pending_steps(db::Database& db, const schema::Metadata& metadata,
                       const MigrationOptions& options,
                       const std::vector<const MigrationStep*>& steps) {
  auto log = logger("migrate");
  // One transaction: a failing step undoes every step of the run, version numbers included.
  db::Transaction tx(db);
  // Read again inside the transaction because the caller passes all steps, not just the pending
  // ones; the loop skips those at or below this version.
  const int64_t current = tx->schema_version();
  MigrationContext ctx{tx.conn(), metadata, options};
  for (const auto* step : steps) {
    if (step->version <= current) continue;
    log->info("migrate: running step {} (v{})", step->name, step->version);
    step->operation(ctx);
    tx->set_schema_version(step->version);
  }
  tx.commit();
}

void retry_invoice_number_index(db::Database& db) {
  try {
    db::Transaction tx(db);
    auto& conn = tx.conn();
    if (!conn.has_table("invoices")) return;
    const auto indexes = conn.index_names("invoices");
    // Nothing has been written at this point, so leaving without a commit loses nothing.
    if (std::find(indexes.begin(), indexes.end(), "ux_invoices_number") != indexes.end()) return;
    migrations::ensure_invoice_number_index(conn);
    tx.commit();
  } catch (const std::exception& e) {
    logger("migrate")->error("migrate: invoice-number unique index retry failed — {}", e.what());
  }
}

void analyze(db::Database& db) {
  auto log = logger("migrate");
  try {
    db::Transaction tx(db);
    tx->exec("ANALYZE");
    tx.commit();
    log->info("migrate: ANALYZE done (schema changed).");
  } catch (const std::exception& e) {
    log->warn("migrate: ANALYZE failed — {}", e.what());
  }
}

}  // namespace

void run_migrations(db::Database& db, const schema::Metadata& metadata,
                    const MigrationOptions& options) {
  run_migrations(db, metadata, options, migration_steps());
}

void run_migrations(db::Database& db, const schema::Metadata& metadata,
                    const MigrationOptions& options, const std::vector<MigrationStep>& steps) {
  auto log = logger("migrate");
  if (options.server_mode) {
    log->info(
        "migrate: DEPLOY_MODE=server, skipping auto-migration (schema is managed by "
        "migrations_postgres/ at deploy time).");
    return;
  }
  // Duplicate versions throw std::logic_error here, before the database is touched.
  const auto ordered = in_version_order(steps);
  const int64_t current = db.lease()->schema_version();
  std::vector<const MigrationStep*> pending;
  for (const auto* step : ordered) {
    if (step->version > current) pending.push_back(step);
  }

  // Kept outside the try below so that MigrationSnapshotError reaches the caller as itself instead
  // of being wrapped in MigrationFailed.
  const auto snapshot = take_snapshot(db, options, pending);
  bool schema_changed = false;
  try {
    schema_changed = migrations::sync_schema(db, metadata);
    if (!pending.empty()) run_pending_steps(db, metadata, options, ordered);
  } catch (const std::exception& e) {
    throw MigrationFailed(e.what(), snapshot);
  }

  // A pending step 17 has just tried to create the index, and a retry straight after it would log
  // the same duplicates twice.
  const bool index_step_pending = std::any_of(pending.begin(), pending.end(), [](const auto* step) {
    return step->version == kInvoiceNumberIndexVersion;
  });
  if (!index_step_pending) retry_invoice_number_index(db);

  // An index created by the retry alone sets neither condition, so no ANALYZE follows it.
  if (schema_changed || !pending.empty()) analyze(db);
  log->info("migrate: schema is up to date.");
}

}  // namespace norvane
