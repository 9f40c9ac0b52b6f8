#pragma once

// Shared by the import tests: a data directory with the KEFRA and settings tables, the services
// an import uses over it, uploads written as the web layer leaves them, and the check that the
// books and the PDF tree agree.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/settings.h"
#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/services/import/document_import.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {

struct ImportWorld {
  ImportWorld() {
    schema::Metadata settings;
    declare_settings_tables(settings);
    schema::create_all(*db.conn(), settings);
  }

  // An uploaded file, where the web layer keeps it while the request runs.
  IncomingDocument upload(const std::string& name, const std::string& bytes) {
    const auto path = uploads / ("upload-" + std::to_string(++uploaded));
    norvane::testing::write_file(path, bytes);
    return incoming_document(*document_kind_of(name), name, path);
  }
  DocumentImporter importer(Fs& fs = Fs::real(),
                            std::shared_ptr<const OcrCapability> ocr = nullptr) {
    return DocumentImporter({*db.database, storage, ids, writer, clock, fs, [ocr] { return ocr; }});
  }

  // The files of the PDF tree a user sees: work folders are hidden and swept at start.
  std::set<std::filesystem::path> stored_files() const {
    std::set<std::filesystem::path> files;
    const auto root = storage.default_dir();
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return files;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)();
         ++it) {
      if (it->path().filename().string().front() == '.') {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files.insert(it->path());
    }
    return files;
  }
  bool hidden_leftovers() const {
    const auto root = storage.default_dir();
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().filename().string().front() == '.') return true;
    }
    return false;
  }

  // No stored file without its row, no row without its file, and no ID spent without a row:
  // the IDs in use run from 1 without a gap and the counter stands right after them.
  void expect_books_agree() {
    std::set<std::filesystem::path> recorded;
    std::set<long long> numbers;
    for (const auto& row : db.conn()->query("SELECT pdf_number, extraction_notes FROM movements")) {
      const auto notes = nlohmann::json::parse(row.text("extraction_notes"));
      const auto file = storage.from_portable(notes["storage_path"].get<std::string>());
      EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "a row without its file: " << file;
      recorded.insert(file);
      if (!row.is_null("pdf_number")) numbers.insert(row.integer("pdf_number"));
    }
    EXPECT_EQ(stored_files(), recorded) << "a stored file without its row";
    const auto counter = AppSetting::get(*db.database, "next_pdf_id");
    if (numbers.empty()) {
      EXPECT_TRUE(!counter || *counter == "1") << "an ID spent on nothing: " << *counter;
    } else {
      EXPECT_EQ(*numbers.rbegin(), static_cast<long long>(numbers.size())) << "a gap";
      EXPECT_EQ(counter, std::to_string(numbers.size() + 1));
    }
  }
  long long movements() { return db.conn()->scalar("SELECT count(*) FROM movements").as_int(); }

  KefraTestDb db{norvane::testing::Backend::sqlite};
  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
  InvoiceIds ids{*db.database};
  PdfStorage storage{*db.database, db.dir.path()};
  MovementWriter writer{*db.database, ids, storage, clock};
  std::filesystem::path uploads = db.dir / "uploads";
  int uploaded = 0;
};

}  // namespace norvane::kefra
