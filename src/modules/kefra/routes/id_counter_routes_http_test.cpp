// Invoice IDs after a restore, through the real application, its HTTP server and a real restore.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/fixtures/text_pdf.h"
#include "tests/support/test_server.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::TestServer;

std::string invoice(const std::string& number) {
  return fixtures::helvetica_text_pdf({"ACME SERVICIOS SL", "CIF B12345678", "Factura n. " + number,
                                       "Fecha: 15/03/2025", "Total: 121,00 EUR"});
}

TEST(KefraIdCounter, AfterRestoringTheStartUpBackupTheNextImportGetsTheNextUnusedId) {
  TestServer server(TestServer::Options{
      .configure = [](runtime::Config& config) { config.auto_backup_on_start = true; }});
  server.app().startup_backup.join();
  const auto backups = server.send_json("GET", "/api/settings/backups").second;
  ASSERT_EQ(backups["backups"].size(), 1u) << backups.dump();
  const std::string start_up = backups["backups"][0]["filename"];

  const auto upload = [&server](const std::string& name) {
    const auto [status, answer] = server.send_form(
        "/kefra/import/upload", {{"files", invoice(name), name, "application/pdf"}});
    EXPECT_EQ(status, 200);
    return answer["results"][0];
  };
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
    ASSERT_EQ(upload(name)["status"], "ok") << name;
  EXPECT_EQ(server.send_json("GET", "/kefra/settings/api/id-counter").second["counter_raise"],
            nullptr)
      << "nothing raised while the counter was right";

  const auto [status, restored] =
      server.send_json("POST", "/api/settings/restore", {{"filename", start_up}});
  ASSERT_EQ(status, 200) << restored.dump();
  db::Database& db = server.app().core.database();
  EXPECT_EQ(db.lease()->scalar("SELECT count(*) FROM movements").as_int(), 0)
      << "the start-up backup holds none of the imports";
  EXPECT_EQ(AppSetting::get(db, "next_pdf_id"), "4");
  const auto raise =
      server.send_json("GET", "/kefra/settings/api/id-counter").second["counter_raise"];
  ASSERT_TRUE(raise.is_object()) << "the Setup page is told: " << raise.dump();
  EXPECT_EQ(raise["raised_to"], 4);
  EXPECT_EQ(raise["notice"],
            "The invoice ID counter was raised to #4: IDs up to #3 are in use by stored PDFs or "
            "the ID journal.");

  const auto fourth = upload("d.pdf");
  EXPECT_EQ(fourth["pdf_number"], 4) << fourth.dump();
  EXPECT_EQ(fourth["filename"], "4_d.pdf");
  EXPECT_TRUE(fs::is_regular_file(fourth["stored_at"].get<std::string>()));
  size_t stored = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(server.data_dir() / "kefra" / "invoices"))
    stored += entry.is_regular_file();
  EXPECT_EQ(stored, 4u) << "1_a.pdf .. 3_c.pdf stay beside 4_d.pdf";
}

}  // namespace
}  // namespace norvane::kefra
