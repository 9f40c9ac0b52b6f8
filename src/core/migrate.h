#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/db/database.h"
#include "core/db/schema.h"

namespace norvane {

// Derivations that belong to the bookkeeping module. They are filled in when that module is
// mounted; an empty function means "no derivation available" and the step that would use it
// does the rest of its work.
struct MigrationHooks {
  std::function<std::optional<std::string>(const std::string& vat_number)> derive_vat_regime;
  std::function<std::optional<std::string>(const std::string& vat_number,
                                           const std::string& country_code)>
      derive_income_operation_type;
};

struct MigrationOptions {
  bool server_mode = false;
  // The live norvane.db: only that file is ever snapshotted.
  std::filesystem::path product_db_path;
  // Creates the "premigration" labelled backup and returns its file name; throws on failure.
  std::function<std::string()> take_premigration_snapshot;
  // The data directory (the certificate step reads and writes files there).
  std::filesystem::path data_dir;
  // The credential store; either may be empty, set_secret may throw.
  std::function<std::optional<std::string>(const std::string&)> get_secret;
  std::function<void(const std::string&, const std::string&)> set_secret;
  MigrationHooks hooks;
};

// A destructive step was pending and the snapshot before it could not be taken.
class MigrationSnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The schema sync or a versioned step failed and was rolled back. Names the snapshot taken just
// before, when one was, so a caller that had replaced the database can tell the user where the
// state before the migration is kept.
class MigrationFailed : public Error {
 public:
  MigrationFailed(const std::string& failure, std::optional<std::string> premigration_snapshot)
      : Error(Kind::failed, failure), premigration_snapshot_(std::move(premigration_snapshot)) {}
  const std::optional<std::string>& premigration_snapshot() const { return premigration_snapshot_; }

 private:
  std::optional<std::string> premigration_snapshot_;
};

// What a step's operation works on: the connection of the open step transaction, the declared
// schema and the options of the run.
struct MigrationContext {
  db::Connection& conn;
  const schema::Metadata& metadata;
  const MigrationOptions& options;
};

struct MigrationStep {
  int version = 0;
  std::string name;
  bool destructive = false;  // the step deletes or overwrites user data
  std::function<void(MigrationContext&)> operation;
};

// The versioned one-off steps of this build, in version order. A step is only ever appended,
// never renumbered or removed.
const std::vector<MigrationStep>& migration_steps();

// Brings the database up to the declared schema: creates missing tables, adds missing columns
// and their indexes, runs the pending versioned steps in one transaction, retries the invoice-
// number index and refreshes the planner statistics when anything changed.
void run_migrations(db::Database& db, const schema::Metadata& metadata,
                    const MigrationOptions& options);
void run_migrations(db::Database& db, const schema::Metadata& metadata,
                    const MigrationOptions& options, const std::vector<MigrationStep>& steps);

}  // namespace norvane
