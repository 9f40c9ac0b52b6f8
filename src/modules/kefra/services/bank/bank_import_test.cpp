#include "modules/kefra/services/bank/bank_import.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "core/db/sqlite_connection.h"
#include "modules/kefra/services/writer/movement_writer_test_fixture.h"
#include "tests/support/fault_injection.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;

class BankImportTest : public MovementWriterFixture {
 protected:
  void SetUp() override {
    MovementWriterFixture::SetUp();
    fs::create_directories(pdfs);
  }
  BankImportStats import(const std::string& csv, const std::string& name = "extracto.csv",
                         Fs& files = Fs::real()) {
    norvane::testing::write_file(db.dir / "upload", csv);
    BankImportRequest request;
    request.file = db.dir / "upload";
    request.original_name = name;
    request.pdf_folder = pdfs;
    request.today = Date{2025, 5, 20};
    return import_bank_file(*db.database, writer, request, files);
  }
  long long movements() { return db.conn()->scalar("SELECT count(*) FROM movements").as_int(); }
  // Every file under the invoice folder, hidden temporary ones included.
  std::vector<fs::path> filed() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(pdfs)) {
      if (entry.is_regular_file()) out.push_back(entry.path());
    }
    return out;
  }
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const auto& row : db.conn()->query("SELECT reason FROM movements ORDER BY id"))
      out.push_back(row.opt_text("reason").value_or("<null>"));
    return out;
  }

  fs::path pdfs = db.dir / "invoices";
};

INSTANTIATE_TEST_SUITE_P(Backends, BankImportTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

const std::string kStatement =
    "Extracto\n"
    "Fecha,Fecha valor,Concepto,Importe,Divisa\n"
    "01/02/2025,01/02/2025,PEAJE AP-7,\"-3,50\",\n"
    "01/02/2025,01/02/2025,PEAJE AP-7,\"-3,50\",\n"
    ",,,,\n"
    "31/01/2025,,COMISION,abc,\n"
    "02/02/2025,02/02/2025,,\"1.200,00\",EUR\n";

TEST_P(BankImportTest, IdenticalChargesAreBothKeptAndAReimportAddsNothing) {
  const auto first = import(kStatement);
  EXPECT_EQ(first.created, 3);
  EXPECT_EQ(first.repeats, 1);
  EXPECT_EQ(first.unreadable, 1);
  EXPECT_EQ(first.unreadable_rows, std::vector<long long>{6});
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(reasons(), (std::vector<std::string>{"PEAJE AP-7", "PEAJE AP-7 (2)", "<null>"}));
  const auto row = db.conn()->query_one(
      "SELECT currency, source_row, direction FROM movements "
      "WHERE reason IS NULL");
  EXPECT_EQ(row->text("currency"), "EUR");
  EXPECT_EQ(row->integer("source_row"), 7);
  EXPECT_EQ(row->text("direction"), "emitted");
  ASSERT_TRUE(first.archived_to);
  EXPECT_EQ(*first.archived_to, pdfs / "2025" / "Q2" / "bank_extracto.csv");

  const auto again = import(kStatement);
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.skipped, 3);
  EXPECT_EQ(again.archived_to, first.archived_to);  // the same bytes are filed once
  EXPECT_EQ(reasons().size(), 3u);

  const auto other = import("Fecha,Concepto,Importe\n03/02/2025,CAFE,\"-2,00\"\n");
  EXPECT_EQ(*other.archived_to, pdfs / "2025" / "Q2" / "bank_extracto (2).csv");
}

TEST_P(BankImportTest, AFileWithNothingReadableWritesNothing) {
  const auto stats = import("Fecha,Concepto,Importe\n,,\n");
  EXPECT_EQ(stats.errors,
            std::vector<std::string>{"No movements could be read from this file. Check that the "
                                     "bank format selected in Options matches this file's "
                                     "layout."});
  EXPECT_FALSE(stats.archived_to);
  EXPECT_THROW(import("just,some,text\n1,2,3\n"), InvalidInput);
  EXPECT_TRUE(reasons().empty());
}

TEST_P(BankImportTest, AFailingFileStepAtAnyCallStoresNeitherRowsNorStatement) {
  const fs::path statement = pdfs / "2025" / "Q2" / "bank_extracto.csv";
  const int calls = norvane::testing::fail_each_call_in_turn(
      [&](Fs& files) { import(kStatement, "extracto.csv", files); },
      [&](const norvane::testing::FaultRun& run) {
        EXPECT_TRUE(run.threw) << "a failed filing must not pass as an import";
        EXPECT_EQ(movements(), 0) << "rows stored without their statement";
        EXPECT_EQ(filed(), std::vector<fs::path>{}) << "a statement or a part of one without rows";
      });
  EXPECT_GT(calls, 2) << "the filing made too few file-system calls to be the one tested";
  EXPECT_EQ(movements(), 3);
  EXPECT_EQ(filed(), std::vector<fs::path>{statement});
  EXPECT_EQ(norvane::testing::read_file(statement), kStatement);
}

TEST_P(BankImportTest, ARefusedCommitTakesBackOnlyTheStatementItFiled) {
  if (!sqlite()) GTEST_SKIP() << "the refusal is an SQLite commit hook";
  import(kStatement);
  const auto before = filed();
  ASSERT_EQ(before.size(), 1u);

  auto lease = db.conn();  // the imports run on this thread's connection, hook included
  sqlite3* handle = dynamic_cast<db::SqliteConnection&>(lease.get()).handle();
  sqlite3_commit_hook(
      handle, [](void*) { return 1; }, nullptr);
  // A new statement under the same name, and the one already filed, which belongs to the rows
  // of the first import and must stay.
  for (const std::string& csv :
       {std::string("Fecha,Concepto,Importe\n03/02/2025,CAFE,\"-2,00\"\n"), kStatement}) {
    try {
      import(csv);
      ADD_FAILURE() << "a refused commit passed as an import";
    } catch (const OperationFailed& e) {
      EXPECT_EQ(std::string(e.what()).rfind("DB commit failed: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("Nothing was imported."), std::string::npos);
    }
  }
  sqlite3_commit_hook(handle, nullptr, nullptr);
  EXPECT_EQ(movements(), 3);
  EXPECT_EQ(filed(), before);
}

// A tmpfs of its own, in a mount namespace of this process alone, so that nothing else on the
// machine sees it; the test is skipped where mounting is not permitted.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + size;
    if (::mount("norvane-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(BankImportOnAFullDisk, StoresNothingAndSaysSo) {
  norvane::testing::TempDir dir;
  SmallDisk disk(dir / "disk", "768k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  auto database = std::make_shared<db::SqliteDatabase>(dir / "disk" / "norvane.db");
  {
    schema::Metadata tables;
    declare_contact_tables(tables);
    declare_settings_tables(tables);
    declare_kefra_tables(tables);
    auto lease = database->lease();
    schema::create_all(*lease, tables);
  }
  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
  InvoiceIds ids{*database};
  PdfStorage storage{*database, dir.path()};
  MovementWriter writer{*database, ids, storage, clock};

  // Far more rows than the disk holds, so it fills up in the middle of the import.
  std::string csv = "Fecha,Concepto,Importe\n";
  for (int i = 0; i < 20000; ++i) {
    csv += "02/01/2025,TRANSFERENCIA RECIBIDA NUMERO " + std::to_string(i) + ",\"-" +
           std::to_string(i % 900 + 1) + ",25\"\n";
  }
  norvane::testing::write_file(dir / "statement.csv", csv);
  fs::create_directories(dir / "pdfs");
  BankImportRequest request;
  request.file = dir / "statement.csv";
  request.original_name = "statement.csv";
  request.pdf_folder = dir / "pdfs";
  request.today = Date{2025, 5, 20};
  try {
    const auto stats = import_bank_file(*database, writer, request);
    ADD_FAILURE() << stats.created << " movements imported on a disk too small for them";
  } catch (const OperationFailed& e) {
    EXPECT_NE(std::string(e.what()).find("database or disk is full"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("Nothing was imported"), std::string::npos) << e.what();
  }
  EXPECT_EQ(database->lease()->scalar("SELECT count(*) FROM movements").as_int(), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir / "pdfs")) {
    EXPECT_FALSE(entry.is_regular_file()) << "filed for rows never stored: " << entry.path();
  }
}

}  // namespace
}  // namespace norvane::kefra
