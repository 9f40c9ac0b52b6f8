/*
 * Runs the certificate step against temporary files, small hand-made tables and an in-memory
 * secret map, once per database backend. The fixture wires the secret hooks to the map, and a test
 * places legacy files, runs the step and then compares rows, file bytes, permission bits, secrets
 * and log text. One test covers the full copy and a repeated run, the other a secret store that
 * refuses writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/base/log.h"
#include "core/migrations/step_fixture.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {
namespace {

// Builds the three tables the step touches and connects the secret hooks to members of the
// fixture. The lambdas capture this, so a test can change secrets or refuse_secrets after SetUp
// and the step sees the change.
class CertificateStepTest : public StepFixture {
 protected:
  void SetUp() override {
    create(
        "CREATE TABLE certificates (id INTEGER PRIMARY KEY, label VARCHAR(150) NOT NULL, "
        "filename TEXT, subject TEXT, expires_at TEXT, used_for_verifactu BOOLEAN NOT NULL, "
        "used_for_sign BOOLEAN NOT NULL, is_default_verifactu BOOLEAN NOT NULL, is_default_sign "
        "BOOLEAN NOT NULL, created_at DATETIME, updated_at DATETIME)");
    create("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT)");
    create(
        "CREATE TABLE company_settings (id INTEGER PRIMARY KEY, verifactu_cert_subject TEXT, "
        "verifactu_cert_expires TEXT)");
    // An unknown name gives nullopt rather than an empty string, which the step reads as no
    // password to carry.
    options.get_secret = [this](const std::string& name) -> std::optional<std::string> {
      auto it = secrets.find(name);
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    options.set_secret = [this](const std::string& name, const std::string& value) {
      // The exception text ends up in the logged warning, so the second test depends on these
      // exact words.
      if (refuse_secrets) throw std::runtime_error("keyring locked");
      secrets[name] = value;
    };
  }
  // Creates the parent folders first, since the legacy files sit one or two levels below the test
  // directory.
  void place(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((dir / relative).parent_path());
    norvane::testing::write_file(dir / relative, bytes);
  }
  // Keeps only the nine permission bits, so the result compares directly with octal values such as
  // 0600. If stat fails the test is marked failed and the zeroed struct gives 0.
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  std::map<std::string, std::string> secrets;
  bool refuse_secrets = false;
};

INSTANTIATE_TEST_SUITE_P(Backends, CertificateStepTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(CertificateStepTest, LegacyCertificatesAreCopiedOwnerOnlyWithTheirPassword) {
  // The explicit length of 11 (5 + 1 + 5) keeps the embedded NUL and what follows it; without it
  // the string would end after "SELMO" and the binary copy would go untested.
  place("selmo/cert.p12", std::string("SELMO\0bytes", 11));
  place("pravel/verifactu/cert.p12", "PRAVEL-bytes");
  exec("INSERT INTO app_settings VALUES ('selmo.cert_filename', 'firma.p12')");
  exec("INSERT INTO company_settings VALUES (1, 'ANA RUIZ', '2027-05-01')");
  secrets["cert_password"] = "s3cret";

  LogCapture log;
  run(migrate_legacy_certificates_into_shared_store);
  const auto rows = query("SELECT * FROM certificates ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // The stored file name doubles as the label. This archive is inserted first, so it has the lower
  // id and comes first in the ordered rows.
  EXPECT_EQ(rows[0].text("label"), "firma.p12");
  EXPECT_EQ(rows[0].integer("used_for_sign"), 1);
  EXPECT_EQ(rows[0].integer("is_default_sign"), 1);
  EXPECT_EQ(rows[0].integer("used_for_verifactu"), 0);
  EXPECT_EQ(rows[1].text("label"), "ANA RUIZ");
  EXPECT_EQ(rows[1].text("expires_at"), "2027-05-01");
  EXPECT_EQ(rows[1].integer("is_default_verifactu"), 1);
  EXPECT_EQ(rows[1].integer("used_for_sign"), 0);

  // File names are built from the ids read back, not from assumed values 1 and 2.
  const auto first = dir / "certificates" / (rows[0].text("id") + ".p12");
  const auto second = dir / "certificates" / (rows[1].text("id") + ".p12");
  EXPECT_EQ(norvane::testing::read_file(first), std::string("SELMO\0bytes", 11));
  EXPECT_EQ(norvane::testing::read_file(second), "PRAVEL-bytes");
  EXPECT_EQ(mode_of(first), 0600u);
  EXPECT_EQ(mode_of(second), 0600u);
  EXPECT_EQ(mode_of(dir / "certificates"), 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir / "selmo/cert.p12"));  // originals stay
  EXPECT_EQ(secrets["certificate_password:" + rows[1].text("id")], "s3cret");
  // The old entry must survive the transfer.
  EXPECT_EQ(secrets.count("cert_password"), 1u);
  EXPECT_TRUE(log.contains("migrate: copied SELMO's legacy certificate into the shared store (id=" +
                           rows[0].text("id") + ")"));
  EXPECT_TRUE(log.contains(
      "migrate: copied PRAVEL's legacy VERI*FACTU certificate into the shared store (id=" +
      rows[1].text("id") + ")"));

  run(migrate_legacy_certificates_into_shared_store);  // store not empty: nothing more
  EXPECT_EQ(scalar("SELECT count(*) FROM certificates").as_int(), 2);
}

// No company_settings row exists here, so the label falls back to the fixed text. The row must
// still be there after the secret store throws.
TEST_P(CertificateStepTest, RefusedPasswordIsOnlyAWarning) {
  place("pravel/verifactu/cert.p12", "PRAVEL-bytes");
  secrets["cert_password"] = "s3cret";
  refuse_secrets = true;
  LogCapture log;
  run(migrate_legacy_certificates_into_shared_store);
  EXPECT_EQ(scalar("SELECT label FROM certificates").as_text(), "Migrated VERI*FACTU certificate");
  EXPECT_TRUE(log.contains(
      "migrate: could not carry the VERI*FACTU cert password into the new per-cert keyring entry "
      "— keyring locked"));
}

}  // namespace
}  // namespace norvane::migrations
