/*
 * Checks the settings steps on each backend by building small tables by hand, running a step and
 * reading the rows back. The cases cover which rows a backfill may touch, how legacy mail values
 * are converted or replaced by defaults, and what happens when the blob is unusable. Log lines are
 * compared too, so rewording a message in a step breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/migrations/step_fixture.h"
#include "core/migrations/steps.h"
#include "core/settings.h"

namespace norvane::migrations {
namespace {

class SettingsStepsTest : public StepFixture {
 protected:
  // Both tables must exist, because the mail step returns at once when either is missing. The NOT
  // NULL columns also make an insert fail if the step leaves out the label or one of the two
  // flags.
  void create_email_tables() {
    create(
        "CREATE TABLE email_accounts (id INTEGER PRIMARY KEY, label VARCHAR(100) NOT NULL, "
        "imap_host TEXT, imap_port INTEGER, smtp_host TEXT, smtp_port INTEGER, smtp_security "
        "TEXT, email_user TEXT, from_name TEXT, email_password_enc TEXT, bcc_self BOOLEAN NOT "
        "NULL, bcc_address TEXT, is_default BOOLEAN NOT NULL, created_at DATETIME, updated_at "
        "DATETIME)");
    create("CREATE TABLE app_settings (key VARCHAR(100) PRIMARY KEY, value TEXT)");
  }
  void set_setting(const std::string& key, const std::string& value) {
    database->lease()->execute("INSERT INTO app_settings (key, value) VALUES (?, ?)", {key, value});
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStepsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

// The columns differ in one property each: note has a default but is nullable, and currency is
// non-null but has no default. Neither may be filled, while environment and enabled meet both
// conditions.
TEST_P(SettingsStepsTest, NonNullServerDefaultsReachNullRowsOnly) {
  schema::Table t;
  t.name = "gadgets";
  t.columns = {schema::integer("id").primary(),
               schema::string("environment", 12).not_null().default_text("test"),
               schema::boolean("enabled").not_null().default_bool(false),
               schema::string("note", 20).default_text("nullable keeps null"),
               schema::string("currency", 3).not_null()};  // no schema default
  metadata.add(t);
  create(
      "CREATE TABLE gadgets (id INTEGER PRIMARY KEY, environment TEXT, enabled BOOLEAN, "
      "note TEXT, currency TEXT)");
  // Row 1 lacks both values, row 2 has both and row 3 lacks only environment. That gives two
  // changed rows for environment and one for enabled, the counts expected in the log.
  exec(
      "INSERT INTO gadgets VALUES (1, NULL, NULL, NULL, NULL), (2, 'prod', TRUE, NULL, NULL), "
      "(3, NULL, TRUE, NULL, NULL)");
  LogCapture log;
  run(backfill_non_null_server_defaults);
  std::string rows;
  for (const auto& row : query("SELECT environment, enabled FROM gadgets ORDER BY id"))
    rows += row.text("environment") + "/" + std::to_string(row.integer("enabled")) + ",";
  EXPECT_EQ(rows, "test/0,prod/1,test/1,");
  // All three rows must still be NULL in both columns that do not qualify.
  EXPECT_EQ(scalar("SELECT count(*) FROM gadgets WHERE note IS NULL AND currency IS NULL").as_int(),
            3);
  EXPECT_TRUE(
      log.contains("migrate: backfilled 2 rows of gadgets.environment with its server_default"));
  EXPECT_TRUE(
      log.contains("migrate: backfilled 1 rows of gadgets.enabled with its server_default"));
}

TEST_P(SettingsStepsTest, VerifactuEnvironmentIsSeeded) {
  declare_settings_tables(metadata);
  create(
      "CREATE TABLE company_settings (id INTEGER PRIMARY KEY, verifactu_environment TEXT, "
      "verifactu_qr_base_test TEXT, verifactu_qr_base_prod TEXT, verifactu_soap_endpoint_test "
      "TEXT, verifactu_soap_endpoint_prod TEXT)");
  // The row mixes the cases: empty text for the environment, NULL in three columns, and one
  // endpoint already filled that must survive.
  exec("INSERT INTO company_settings VALUES (1, '', NULL, NULL, 'https://kept', NULL)");
  create("CREATE TABLE invoice_registrations (id INTEGER PRIMARY KEY, environment TEXT)");
  exec("INSERT INTO invoice_registrations VALUES (1, NULL), (2, 'prod')");
  run(seed_verifactu_environment);
  const auto row = database->lease()->query_one("SELECT * FROM company_settings");
  EXPECT_EQ(row->text("verifactu_environment"), "test");
  // Only the path is compared, so the test does not depend on the exact host in the declared
  // default.
  EXPECT_NE(row->text("verifactu_qr_base_test").find("/wlpl/TIKE-CONT/ValidarQR"),
            std::string::npos);
  EXPECT_FALSE(row->is_null("verifactu_qr_base_prod"));
  EXPECT_EQ(row->text("verifactu_soap_endpoint_test"), "https://kept");
  // Ordering by id makes the result fixed: the NULL in row 1 becomes test and prod in row 2 is
  // untouched.
  EXPECT_EQ(scalar("SELECT string_agg(environment, ',' ORDER BY id) FROM invoice_registrations")
                .as_text(),
            "test,prod");
}

TEST_P(SettingsStepsTest, FirstMailboxComesFromTheLegacySettings) {
  create_email_tables();
  // The values are awkward on purpose: a port that is not a number, a port with spaces around it,
  // text where a boolean is expected, a delay in words and no from_name at all.
  set_setting("email_settings",
              R"({"imap_host": "imap.example.com", "imap_port": "nope", "smtp_host":
              "smtp.example.com", "smtp_port": " 465 ", "smtp_security": "ssl", "email_user":
              "me@example.com", "email_password_enc": "gAAAA-token", "bcc_self": "yes",
              "send_delay_seconds": "ten"})");
  LogCapture log;
  run(seed_email_account_from_legacy_settings);
  const auto account = database->lease()->query_one("SELECT * FROM email_accounts");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->text("label"), "Default");
  EXPECT_EQ(account->text("imap_host"), "imap.example.com");
  // "nope" cannot be read as a number, so the default port is used.
  EXPECT_EQ(account->integer("imap_port"), 993);
  // The spaces around 465 are trimmed before it is read.
  EXPECT_EQ(account->integer("smtp_port"), 465);
  EXPECT_EQ(account->text("smtp_security"), "ssl");
  // A missing key is stored as empty text, not NULL.
  EXPECT_EQ(account->text("from_name"), "");
  EXPECT_EQ(account->text("email_password_enc"), "gAAAA-token");
  // "yes" is non-empty text and so counts as true.
  EXPECT_EQ(account->integer("bcc_self"), 1);
  EXPECT_EQ(account->integer("is_default"), 1);
  EXPECT_FALSE(account->is_null("created_at"));
  // "ten" is present but unreadable, which stores 5 instead of skipping the setting.
  EXPECT_EQ(
      scalar("SELECT value FROM app_settings WHERE key = 'email.send_delay_seconds'").as_text(),
      "5");
  // The legacy row is read but not removed.
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings WHERE key = 'email_settings'").as_int(), 1);
  EXPECT_TRUE(log.contains(
      "migrate: seeded one EmailAccount ('Default') from the legacy email_settings blob"));

  run(seed_email_account_from_legacy_settings);  // accounts exist now: nothing more
  EXPECT_EQ(scalar("SELECT count(*) FROM email_accounts").as_int(), 1);
}

TEST_P(SettingsStepsTest, UnreadableLegacyMailSettingsSeedNothing) {
  create_email_tables();
  set_setting("email_settings", "{not json");
  LogCapture log;
  run(seed_email_account_from_legacy_settings);
  EXPECT_TRUE(
      log.contains("warning migrate: migrate: legacy email_settings did not parse as JSON — "));
  // A list parses well but is not an object, so this run takes a different exit from the broken
  // text above. The count below covers both runs.
  exec("UPDATE app_settings SET value = '[1, 2]'");
  run(seed_email_account_from_legacy_settings);
  EXPECT_EQ(scalar("SELECT count(*) FROM email_accounts").as_int(), 0);
}

TEST_P(SettingsStepsTest, ExistingSendDelayIsKept) {
  create_email_tables();
  // The blob offers a delay of 12 while 30 is already stored under its own key. It has no port or
  // security fields, so the account must be made from defaults.
  set_setting("email_settings", R"({"send_delay_seconds": 12, "bcc_self": 0})");
  set_setting("email.send_delay_seconds", "30");
  run(seed_email_account_from_legacy_settings);
  EXPECT_EQ(
      scalar("SELECT value FROM app_settings WHERE key = 'email.send_delay_seconds'").as_text(),
      "30");
  const auto account = database->lease()->query_one("SELECT * FROM email_accounts");
  ASSERT_TRUE(account);
  // The number 0 is false, although the key is present.
  EXPECT_FALSE(account->boolean("bcc_self"));
  EXPECT_EQ(account->integer("smtp_port"), 587);
  EXPECT_EQ(account->text("smtp_security"), "starttls");
}

}  // namespace
}  // namespace norvane::migrations
