#include "modules/kefra/services/import/upload_recovery.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/ocr/ocr_work_dir.h"
#include "modules/kefra/services/storage/file_placement.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::write_file;

class UploadRecoveryTest : public ::testing::Test {
 protected:
  UploadRecoveryTest() {
    schema::Metadata settings;
    declare_settings_tables(settings);
    schema::create_all(*db.conn(), settings);
  }

  // An import stopped after it marked its work folder and moved the document out as `name`.
  fs::path placed_then_stopped(const std::string& name) {
    const fs::path work = quarter / (".upload-" + name);
    fs::create_directories(work);
    write_file(work / "0_doc.pdf", "%PDF-" + name);
    EXPECT_FALSE(mark_placing(work / "0_doc.pdf"));
    const auto placement = place_file(Fs::real(), work / "0_doc.pdf", quarter / name);
    EXPECT_FALSE(placement.error);
    return placement.path;
  }
  void record(const fs::path& file) {
    Movement m;
    m.has_pdf = true;
    m.pdf_filename = file.filename().string();
    m.extraction_notes = R"({"storage_path": ")" + storage.to_portable(file) + "\"}";
    insert_movement(*db.conn(), m, Clock::system());
  }

  KefraTestDb db{norvane::testing::Backend::sqlite};
  PdfStorage storage{*db.database, db.dir.path()};
  fs::path quarter = db.dir / "kefra" / "invoices" / "2026" / "Q1";
};

TEST_F(UploadRecoveryTest, OnlyAFileNoRowRecordsGoesAndEveryWorkFolderGoes) {
  const fs::path orphan = placed_then_stopped("7_acme.pdf");
  const fs::path saved = placed_then_stopped("8_beta.pdf");
  record(saved);
  // Stopped during the slow reading: nothing was placed yet.
  fs::create_directories(quarter / ".upload-reading");
  write_file(quarter / ".upload-reading" / "0_gamma.pdf", "%PDF-gamma");
  // The user's own file that happens to carry a recorded file's name elsewhere.
  write_file(quarter / "notes.pdf", "%PDF-mine");
  // Stopped during OCR: its page images are in the data directory's temporary folder.
  const fs::path ocr_work = ocr_work_parent(db.dir.path()) / "norvane-ocr-x1Y2z3";
  write_file(ocr_work / "page-1.pgm", "a page image");

  const auto result = recover_interrupted_uploads(*db.database, storage);
  EXPECT_EQ(result.work_folders, 3);
  EXPECT_EQ(result.orphans_removed, 1);
  EXPECT_EQ(result.ocr_work_folders, 1);
  EXPECT_FALSE(fs::exists(ocr_work));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_TRUE(fs::exists(quarter / "notes.pdf"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(quarter))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"8_beta.pdf", "notes.pdf"}));
  EXPECT_EQ(recover_interrupted_uploads(*db.database, storage).work_folders, 0);
}

}  // namespace
}  // namespace norvane::kefra
