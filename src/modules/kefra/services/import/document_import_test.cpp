#include "modules/kefra/services/import/document_import.h"

#include <gtest/gtest.h>

#include "modules/kefra/services/import/import_test_world.h"
#include "modules/kefra/services/import/upload_recovery.h"
#include "modules/kefra/services/ocr/ocr_work_dir.h"
#include "tests/fixtures/scan_fixtures.h"
#include "tests/fixtures/text_pdf.h"
#include "tests/support/fault_injection.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::write_file;

std::string invoice_pdf() {
  return fixtures::helvetica_text_pdf({"ACME SERVICIOS SL", "CIF B12345678", "Factura n. F-17",
                                       "Fecha: 15/03/2025", "Total: 121,00 EUR"});
}

TEST(DocumentImport, AFileSystemFailureAtAnyStepLeavesNoFileWithoutItsRowAndNoSpentId) {
  const std::pair<const char*, std::string> uploads[] = {
      {"acme.pdf", invoice_pdf()}, {"taxi.jpg", fixtures::photo_jpeg(300, 400)}};
  for (const auto& [name, bytes] : uploads) {
    SCOPED_TRACE(name);
    std::unique_ptr<ImportWorld> world;
    std::vector<DocumentImportResult> results;
    norvane::testing::fail_each_call_in_turn(
        [&](Fs& fs) {
          world = std::make_unique<ImportWorld>();
          results = world->importer(fs).import({world->upload(name, bytes)}, {});
        },
        [&](const norvane::testing::FaultRun& run) {
          EXPECT_FALSE(run.threw) << "a document fails in its result";
          ASSERT_EQ(results.size(), 1u);
          const bool stored = results[0].status != "error";
          EXPECT_EQ(world->movements(), stored ? 1 : 0);
          if (!stored) {
            EXPECT_EQ(results[0].pdf_number, std::nullopt);
          }
          world->expect_books_agree();
          // What a failed removal leaves behind goes at the next start, and only that.
          recover_interrupted_uploads(*world->db.database, world->storage);
          EXPECT_FALSE(world->hidden_leftovers());
          world->expect_books_agree();
        });
    EXPECT_EQ(world->movements(), 1) << "the run without a failure stores it";
    EXPECT_FALSE(world->hidden_leftovers());
    world->expect_books_agree();
  }
}

// Removes nothing in the period folder: the placed file of a failed import stays.
class StuckFilesFs : public PosixFs {
 public:
  explicit StuckFilesFs(fs::path folder) : folder_(std::move(folder)) {}
  std::error_code remove(const fs::path& path) override {
    if (path.parent_path() == folder_)
      return std::make_error_code(std::errc::device_or_resource_busy);
    return PosixFs::remove(path);
  }

 private:
  fs::path folder_;
};

TEST(DocumentImport, APlacedFileThatWillNotGoAfterAFailedWriteGoesAtTheNextStart) {
  ImportWorld world;
  world.db.conn()->execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON movements BEGIN SELECT RAISE(ABORT, 'disk I/O "
      "error'); END");
  StuckFilesFs fs(world.storage.default_dir() / "2026" / "Q2");
  const auto results = world.importer(fs).import({world.upload("acme.pdf", invoice_pdf())}, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "error");
  EXPECT_EQ(world.stored_files().size(), 1u) << "the file could not be removed";
  EXPECT_TRUE(world.hidden_leftovers()) << "its work folder stays, marked";

  const auto recovery = recover_interrupted_uploads(*world.db.database, world.storage);
  EXPECT_EQ(recovery.orphans_removed, 1);
  EXPECT_FALSE(world.hidden_leftovers());
  world.db.conn()->execute("DROP TRIGGER refuse");
  world.expect_books_agree();
}

fs::path make_tool(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(DocumentImport, OcrWorksInTheDataDirectorysTemporaryFolder) {
  ImportWorld world;
  const fs::path tools = world.db.dir / "tools";
  const fs::path log = world.db.dir / "render.log";
  make_tool(tools / "pdfinfo", "echo 'Pages:          1'");
  // pdftoppm [options] <pdf> <prefix>: the prefix, last, lies in the OCR work folder.
  make_tool(tools / "pdftoppm", "for last; do :; done; echo \"$last\" >> '" + log.string() +
                                    "'; echo page > \"$last-1.pgm\"");
  make_tool(tools / "tesseract", "printf 'ACME SL Total: 121,00 EUR\\n\\f'");
  OcrSetup setup;
  setup.tesseract_cmd = (tools / "tesseract").string();
  setup.poppler_path = tools.string();
  const auto ocr = std::make_shared<OcrCapability>(setup);

  const auto results =
      world.importer(Fs::real(), ocr)
          .import({world.upload("scan.pdf", fixtures::scanned_invoice_pdf({"ACME"}))}, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "ok") << results[0].message;
  const std::string rendered_to = norvane::testing::read_file(log);
  const fs::path parent = ocr_work_parent(world.db.dir.path());
  EXPECT_EQ(rendered_to.rfind((parent / kOcrWorkPrefix).string(), 0), 0u) << rendered_to;
  EXPECT_TRUE(fs::is_empty(parent)) << "the work folder went with the OCR";
}

}  // namespace
}  // namespace norvane::kefra
