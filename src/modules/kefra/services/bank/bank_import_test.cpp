#include "modules/kefra/services/bank/bank_import.h"

#include <gtest/gtest.h>

#include "modules/kefra/services/writer/movement_writer_test_fixture.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;

class BankImportTest : public MovementWriterFixture {
 protected:
  void SetUp() override {
    MovementWriterFixture::SetUp();
    fs::create_directories(pdfs);
  }
  BankImportStats import(const std::string& csv, const std::string& name = "extracto.csv") {
    norvane::testing::write_file(db.dir / "upload", csv);
    BankImportRequest request;
    request.file = db.dir / "upload";
    request.original_name = name;
    request.pdf_folder = pdfs;
    request.today = Date{2025, 5, 20};
    return import_bank_file(*db.database, writer, request);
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
  EXPECT_EQ(*other.archived_to, pdfs / "2025" / "Q2" / "bank_extracto_2.csv");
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

}  // namespace
}  // namespace norvane::kefra
