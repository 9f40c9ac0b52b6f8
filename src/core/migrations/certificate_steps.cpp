/*
 * Copies certificate archives from two older per-module folders into one shared store, where a
 * certificates row and a file named after its id belong together. The step works only on an empty
 * certificates table, so a later run adds nothing. For each archive found, the row is inserted
 * first, because its id names the target file, and the bytes follow. The second archive also has
 * its password carried to a secret entry keyed by the same id. A failed file copy throws out of
 * the step, while a failed password transfer is only logged.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/base/log.h"
#include "core/fs.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  // Binary mode matters because an archive may hold NUL and line-end bytes that must arrive
  // unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return bytes.str();
}

// Copies an archive into the store at certificates/<id>.p12, owner-only, replacing the file
// atomically so that a half-written archive is never left at the store path.
void copy_into_store(const fs::path& data_dir, const fs::path& source, int64_t id) {
  const fs::path folder = data_dir / "certificates";
  // The owner-only mode is set only when the folder is created here; a folder that already exists
  // keeps the mode it has.
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  const fs::path target = folder / (std::to_string(id) + ".p12");
  // The returned error code is true on failure and becomes an exception, so the step cannot log a
  // copy that did not happen.
  if (const auto ec = write_file_atomic(target, read_bytes(source))) {
    throw std::runtime_error("cannot write " + target.string() + ": " + ec.message());
  }
  // Sets mode 0600 explicitly, whatever mode the write left on the file.
  if (::chmod(target.c_str(), S_IRUSR | S_IWUSR) != 0) {
    throw std::runtime_error("cannot restrict " + target.string() + " to its owner");
  }
}

// A missing table and a missing key both give "", so the caller needs one fallback only.
std::string setting_text(db::Connection& conn, const char* key) {
  if (!conn.has_table("app_settings")) return "";
  const auto row =
      conn.query_one("SELECT \"value\" FROM \"app_settings\" WHERE \"key\" = ?", {key});
  return row ? row->text("value") : "";
}

// One flag decides both purposes: true makes the row used and default for VERI*FACTU and neither
// for signing, false the reverse. The returned id must be used for the file name and the secret
// name.
int64_t insert_certificate(db::Connection& conn, const std::string& label,
                           const std::string& filename, const std::string& subject,
                           const std::string& expires_at, bool verifactu) {
  const std::string now = now_text();
  return conn.insert_returning_id(
      "INSERT INTO \"certificates\" (\"label\", \"filename\", \"subject\", \"expires_at\", "
      "\"used_for_verifactu\", \"used_for_sign\", \"is_default_verifactu\", \"is_default_sign\", "
      "\"created_at\", \"updated_at\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {label, filename, subject, expires_at, verifactu, !verifactu, verifactu, !verifactu, now,
       now});
}

// Copies the password under the per-certificate name and leaves the old entry in place. Having no
// reader or no stored password is normal and ends quietly. A missing writer is thrown so that it
// reaches the same warning as a store that refuses; nothing derived from std::exception escapes,
// so the certificate stays migrated without its password.
void carry_verifactu_password(const MigrationOptions& options, int64_t id) {
  try {
    if (!options.get_secret) return;
    const auto password = options.get_secret("cert_password");
    if (!password) return;
    if (!options.set_secret) throw std::runtime_error("no credential store to write to");
    options.set_secret("certificate_password:" + std::to_string(id), *password);
  } catch (const std::exception& e) {
    logger("migrate")->warn(
        "migrate: could not carry the VERI*FACTU cert password into the new per-cert keyring "
        "entry — {}",
        e.what());
  }
}

}  // namespace

void migrate_legacy_certificates_into_shared_store(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  const fs::path& data_dir = ctx.options.data_dir;
  if (data_dir.empty() || !conn.has_table("certificates")) return;
  // Any existing row stops the whole step, even if only one of the two archives was copied before.
  if (row_count(conn, "certificates") > 0) return;
  auto log = logger("migrate");

  // The old files and the old secret stay where they are: the sibling modules may still read
  // them, and they are the fallback if the copy is ever in doubt.
  const fs::path selmo = data_dir / "selmo" / "cert.p12";
  if (fs::is_regular_file(selmo)) {
    const std::string filename = setting_text(conn, "selmo.cert_filename");
    const int64_t id = insert_certificate(
        conn, filename.empty() ? "Migrated SELMO certificate" : filename, filename, "", "", false);
    copy_into_store(data_dir, selmo, id);
    log->info("migrate: copied SELMO's legacy certificate into the shared store (id={})", id);
  }

  const fs::path pravel = data_dir / "pravel" / "verifactu" / "cert.p12";
  if (fs::is_regular_file(pravel)) {
    std::string subject;
    std::string expires;
    // An older company_settings may lack these columns, and then the subject and expiry stay empty
    // and the fixed label is used.
    if (has_columns(conn, "company_settings",
                    {"verifactu_cert_subject", "verifactu_cert_expires"})) {
      if (const auto row =
              conn.query_one("SELECT \"verifactu_cert_subject\", \"verifactu_cert_expires\" FROM "
                             "\"company_settings\" WHERE \"id\" = 1")) {
        subject = row->text("verifactu_cert_subject");
        expires = row->text("verifactu_cert_expires");
      }
    }
    const int64_t id =
        insert_certificate(conn, subject.empty() ? "Migrated VERI*FACTU certificate" : subject, "",
                           subject, expires, true);
    copy_into_store(data_dir, pravel, id);
    log->info(
        "migrate: copied PRAVEL's legacy VERI*FACTU certificate into the shared store (id={})", id);
    carry_verifactu_password(ctx.options, id);
  }
}

}  // namespace norvane::migrations
