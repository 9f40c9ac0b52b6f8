/*
 * Fills in settings values that older databases lack. Two steps replace missing column values, one
 * for fixed columns and one for whatever the schema metadata declares as non-null with a default.
 * The third step turns a JSON blob stored in app_settings into the first mail account and a
 * separate send delay. All of them write only where a value or row is missing, so a second run
 * leaves existing data alone.
 */
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/migrations/additive_sync.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

namespace {

// Used only when company_settings exists in the file but is not declared by the mounted set.
constexpr const char* kFallbackQrBaseTest = "'https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR'";

// Prefers the default declared in the metadata, so that migrated rows agree with the schema. An
// undeclared table or column, or a default that throws while being rendered, leads to the constant
// instead. The result is SQL literal text, quotes included, ready to be joined into a statement.
std::string qr_base_test_literal(const schema::Metadata& metadata, db::Dialect dialect) {
  if (const auto* table = metadata.table("company_settings")) {
    if (const auto* column = table->column("verifactu_qr_base_test")) {
      try {
        return render_server_default(*column, dialect);
      } catch (const std::exception&) {
      }
    }
  }
  return kFallbackQrBaseTest;
}

// The literal goes into the SQL unescaped, so callers must pass finished SQL such as 'test' with
// its quotes. A column missing from the table is skipped. With also_empty set, empty text is
// overwritten as well as NULL.
void set_where_null_or_empty(db::Connection& conn, const std::set<std::string>& present,
                             const std::string& table, const std::string& column,
                             const std::string& literal, bool also_empty) {
  if (!present.count(column)) return;
  const std::string c = db::quote_identifier(column);
  conn.execute("UPDATE " + db::quote_identifier(table) + " SET " + c + " = " + literal + " WHERE " +
               c + " IS NULL" + (also_empty ? " OR " + c + " = ''" : ""));
}

// A JSON value read as a whole number, the way the legacy settings page stored it: numbers,
// and text holding a whole number with optional surrounding spaces and sign.
std::optional<int64_t> whole_number(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d)) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  // from_chars accepts a minus sign but neither spaces nor a plus, so both are removed first: "
  // 465 " and "+465" each give 465.
  std::string text = trim(value.get<std::string>());
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  int64_t out = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Reading must use up the whole text, so "12px" is refused, as is a number too large for
  // int64_t.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

// The fallback covers only a missing key or a JSON null; a stored empty string comes back empty.
// Other types come back as their JSON text, so the number 42 gives "42".
std::string text_field(const nlohmann::json& object, const char* key,
                       const std::string& fallback = "") {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Truth of a JSON value: true, non-zero numbers and non-empty text, lists and objects.
bool truthy(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  // Any text with characters in it counts as true, even "0" or "false".
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

}  // namespace

void seed_verifactu_environment(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (has_column(conn, "invoice_registrations", "environment")) {
    conn.execute(
        "UPDATE \"invoice_registrations\" SET \"environment\" = 'test' "
        "WHERE \"environment\" IS NULL OR \"environment\" = ''");
  }
  // This comes after the invoice_registrations update because an empty set ends the step, and that
  // table must be handled either way.
  const auto present = present_columns(conn, "company_settings");
  if (present.empty()) return;
  const std::string table = "company_settings";
  set_where_null_or_empty(conn, present, table, "verifactu_environment", "'test'", true);
  set_where_null_or_empty(conn, present, table, "verifactu_qr_base_test",
                          qr_base_test_literal(ctx.metadata, conn.dialect()), true);
  for (const char* column :
       {"verifactu_qr_base_prod", "verifactu_soap_endpoint_test", "verifactu_soap_endpoint_prod"}) {
    // Only NULL is replaced for these three; whatever is already stored stays.
    set_where_null_or_empty(conn, present, table, column, "''", false);
  }
}

void backfill_non_null_server_defaults(MigrationContext& ctx) {
  auto log = logger("migrate");
  for (const auto& table : ctx.metadata.tables()) {
    const auto present = present_columns(ctx.conn, table.name);
    if (present.empty()) continue;
    for (const auto& column : table.columns) {
      // The name is lowered before the lookup, so the comparison relies on present_columns giving
      // lower-case names.
      if (column.nullable || !column.server_default || !present.count(lower(column.name))) {
        continue;
      }
      std::string literal;
      try {
        literal = render_server_default(column, ctx.conn.dialect());
      } catch (const std::exception&) {
        // One default that cannot be rendered leaves that column as it is and does not stop the
        // others.
        continue;
      }
      const std::string c = db::quote_identifier(column.name);
      const int64_t changed =
          ctx.conn.execute("UPDATE " + db::quote_identifier(table.name) + " SET " + c + " = " +
                           literal + " WHERE " + c + " IS NULL");
      if (changed > 0) {
        log->info("migrate: backfilled {} rows of {}.{} with its server_default", changed,
                  table.name, column.name);
      }
    }
  }
}

void seed_email_account_from_legacy_settings(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!conn.has_table("email_accounts") || !conn.has_table("app_settings")) return;
  // Any existing account ends the whole step, so the send delay further down is not copied either.
  if (row_count(conn, "email_accounts") > 0) return;
  const auto legacy =
      conn.query_one("SELECT \"value\" FROM \"app_settings\" WHERE \"key\" = 'email_settings'");
  if (!legacy || legacy->is_null("value")) return;
  const std::string blob = legacy->text("value");
  if (trim(blob).empty()) return;

  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(blob);
  } catch (const std::exception& e) {
    logger("migrate")->warn("migrate: legacy email_settings did not parse as JSON — {}", e.what());
    return;
  }
  // Valid JSON that is not an object, such as a list, has no fields to read and ends the step
  // without a warning.
  if (!settings.is_object()) return;

  // A missing key and an unreadable value are treated alike: "nope" for imap_port gives 993.
  const auto port = [&](const char* key, int64_t fallback) -> int64_t {
    const auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    return whole_number(*it).value_or(fallback);
  };
  const auto bcc_self = settings.find("bcc_self");
  const std::string now = now_text();
  std::string security = text_field(settings, "smtp_security");
  // text_field does not replace a stored empty string, so that case is caught here together with a
  // missing key.
  if (security.empty()) security = "starttls";
  // The ten values before is_default and the two timestamps after it are bound in column order, so
  // the list and the placeholders must change together. is_default is written as a literal made
  // for the connection. The password field is copied exactly as stored.
  conn.execute(
      "INSERT INTO \"email_accounts\" (\"label\", \"imap_host\", \"imap_port\", \"smtp_host\", "
      "\"smtp_port\", \"smtp_security\", \"email_user\", \"from_name\", \"email_password_enc\", "
      "\"bcc_self\", \"bcc_address\", \"is_default\", \"created_at\", \"updated_at\") "
      "VALUES ('Default', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, " +
          flag_literal(conn, true) + ", ?, ?)",
      {text_field(settings, "imap_host"), port("imap_port", 993), text_field(settings, "smtp_host"),
       port("smtp_port", 587), security, text_field(settings, "email_user"),
       text_field(settings, "from_name"), text_field(settings, "email_password_enc"),
       bcc_self != settings.end() && truthy(*bcc_self), text_field(settings, "bcc_address"), now,
       now});
  logger("migrate")->info(
      "migrate: seeded one EmailAccount ('Default') from the legacy email_settings blob");

  const auto delay = settings.find("send_delay_seconds");
  // A missing or null delay writes nothing, whereas a value that is present but unreadable is
  // stored as 5.
  if (delay == settings.end() || delay->is_null()) return;
  const bool already_set =
      conn.query_one("SELECT 1 FROM \"app_settings\" WHERE \"key\" = 'email.send_delay_seconds'")
          .has_value();
  // A delay already saved under its own key wins over the legacy one.
  if (already_set) return;
  conn.execute(
      "INSERT INTO \"app_settings\" (\"key\", \"value\") VALUES ('email.send_delay_seconds', ?)",
      {std::to_string(whole_number(*delay).value_or(5))});
}

}  // namespace norvane::migrations
