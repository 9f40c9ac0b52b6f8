#include "modules/kefra/cli/extract_command_setup.h"

#include <iostream>
#include <memory>

#include "core/db/database.h"
#include "core/paths.h"
#include "core/services/db_encryption.h"
#include "modules/kefra/cli/extract_command.h"
#include "modules/kefra/services/ocr/ocr_language_setting.h"
#include "modules/kefra/services/reading/extraction_context.h"
#include "modules/kefra/services/settings/native_tools.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

// The data directory's database opened for reading only: a command that only looks things up
// can neither create nor change the file, even by accident.
class ReadOnlyDatabase : public db::Database {
 public:
  explicit ReadOnlyDatabase(fs::path path) : path_(std::move(path)) {}
  ~ReadOnlyDatabase() override = default;
  db::Dialect dialect() const override { return db::Dialect::sqlite; }
  std::string describe() const override { return path_.string(); }

 protected:
  std::unique_ptr<db::Connection> open_connection() override {
    return db_encryption::connect(path_, std::nullopt, /*read_only=*/true);
  }

 private:
  fs::path path_;
};

std::unique_ptr<db::Database> open_existing_database(std::ostream& notes) {
  const fs::path file = data_dir() / kDatabaseFile;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    notes << "No NORVANE database in " << file.parent_path().string()
          << ": extracting without contacts, settings or known company names\n";
    return nullptr;
  }
  try {
    auto database = std::make_unique<ReadOnlyDatabase>(file);
    database->lease()->query_one("SELECT 1");  // fail here, once, rather than at every lookup
    return database;
  } catch (const std::exception& e) {
    notes << "Could not read " << file.string() << " (" << e.what()
          << "): extracting without contacts, settings or known company names\n";
    return nullptr;
  }
}

OcrSetup ocr_setup(db::Database* database) {
  const NativeTools tools = discover_native_tools(ToolSearchEnvironment::from_process(false));
  OcrSetup setup;
  setup.tesseract_cmd = tools.tesseract.path;
  setup.poppler_path = tools.poppler.path;
  if (database)
    setup.language = [database] { return active_ocr_language(*database); };
  else
    setup.language = [] { return std::string(kDefaultOcrLanguage); };
  return setup;
}

}  // namespace

int extract_main(const std::vector<std::string>& files, bool with_text) {
  try {
    const std::unique_ptr<db::Database> database = open_existing_database(std::cerr);
    const auto ocr = make_ocr_capability_if_available(ocr_setup(database.get()));
    ExtractionContext context;
    if (database) {
      context = make_extraction_context(*database, ocr_function(ocr));
    } else {
      context.ocr_pdf = ocr_function(ocr);
    }
    return run_extract_command(files, with_text, std::cout, std::cerr, context);
  } catch (const std::exception& e) {
    std::cerr << "norvane extract: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace norvane::kefra
