/*
 * Checks formula neutralising, CSV and workbook output, and the choice of reader. Most tests
 * compare exact output or write a table to a temporary directory and read it back with read_table.
 * Reading gives text only, so where the stored type or the style of a workbook cell matters, the
 * tests open the package and search its XML.
 */
#include "core/services/excel_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/services/xlsx_package.h"
#include "core/services/xlsx_reader.h"
#include "tests/fixtures/spreadsheet_fixtures.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

using testing::TempDir;
using testing::write_file;

// The last two cases show that only the first character counts: a text that begins with an
// apostrophe or a space is left alone even when a trigger follows.
TEST(NeutralizeCell, PrefixesTextThatStartsWithATrigger) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-12", "'-12"},
      {"+34 600 000 000", "'+34 600 000 000"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"ACME S.L.", "ACME S.L."},
      {"", ""},
      {"'=x", "'=x"},
      {" =x", " =x"},
  };
  for (const auto& [text, neutralised] : cases) {
    EXPECT_EQ(neutralize_cell(text), neutralised) << text;
    // The same text through the variant overload. std::get would throw if the result were no
    // longer the text alternative.
    EXPECT_EQ(std::get<std::string>(neutralize_cell(CellValue(text))), neutralised) << text;
  }
}

// Several of these values would start with a minus sign once spelled out, so the test shows that
// the type decides and not the spelling.
TEST(NeutralizeCell, LeavesEveryNonTextValueUnchanged) {
  const std::vector<CellValue> values = {std::monostate{},           -12.0, int64_t{-12},
                                         Decimal::from_cents(-1250), true,  Date{2025, 3, 15}};
  for (const auto& value : values)
    EXPECT_EQ(neutralize_cell(value), value);
}

// The unchanged cases each miss one condition: a lone apostrophe is too short, "'abc" has no
// trigger, and in "''=x" the second character is another apostrophe.
TEST(UnneutralizeCell, RemovesExactlyOneApostropheBeforeATrigger) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'=x", "=x"}, {"'-12", "-12"}, {"''=x", "''=x"}, {"'abc", "'abc"},
      {"'", "'"},    {"'@", "@"},     {"=x", "=x"},
  };
  for (const auto& [text, restored] : cases)
    EXPECT_EQ(unneutralize_cell(text), restored) << text;
  // Two texts gain and lose the apostrophe, and "plain" passes through both calls untouched.
  for (const std::string text : {"=SUM(A1)", "-5", "plain"}) {
    EXPECT_EQ(unneutralize_cell(neutralize_cell(text)), text);
  }
  EXPECT_EQ(unneutralize_cell(CellValue(1.5)), CellValue(1.5));
}

TEST(WriteCsv, QuotesOnlyWhereNeededAndEndsLinesWithCrLf) {
  // The last two rows differ on purpose: one empty text is written as a pair of quotes, while a
  // row without cells is a blank line. An empty cell among others is just nothing between two
  // commas.
  const std::vector<CellRow> rows = {
      {std::string("=HYPERLINK(\"x\")"), -12.0, std::string("a,b")},
      {Decimal::from_cents(-1250), int64_t{7}, true},
      {Date{2025, 3, 15}, std::monostate{}, std::string("line\nbreak")},
      {std::string("")},
      {},
  };
  std::ostringstream out;
  write_csv(rows, {"Name", "Amount", "Note, free"}, out);
  // The first data cell shows the order of steps: the apostrophe is added first, then the field is
  // quoted because it holds quotes, and those are doubled. -12.0 is a number and gets no
  // apostrophe.
  EXPECT_EQ(out.str(),
            "Name,Amount,\"Note, free\"\r\n"
            "\"'=HYPERLINK(\"\"x\"\")\",-12.0,\"a,b\"\r\n"
            "-12.50,7,True\r\n"
            "2025-03-15,,\"line\nbreak\"\r\n"
            "\"\"\r\n"
            "\r\n");

  // With neutralising off the triggers stay bare, and the empty header list writes no line at all.
  std::ostringstream raw;
  write_csv({{std::string("=1+1"), std::string("-3")}}, {}, raw, /*sanitize=*/false);
  EXPECT_EQ(raw.str(), "=1+1,-3\r\n");
}

TEST(BytesCsv, IsTheCsvBehindAUtf8ByteOrderMark) {
  const std::vector<CellRow> rows = {{std::string("Caf\xC3\xA9"), std::string("+1")}};
  std::ostringstream plain;
  write_csv(rows, {"A", "B"}, plain);
  // Comparing with write_csv's own output pins the mark as the only difference between the two
  // functions.
  EXPECT_EQ(bytes_csv(rows, {"A", "B"}), "\xEF\xBB\xBF" + plain.str());
}

// Writes rows in one output format and reads the file back through read_table.
TextTable round_trip(const std::string& format, const std::vector<CellRow>& rows,
                     const TempDir& dir) {
  const std::vector<std::string> headers = {"a", "b", "c", "d", "e", "f"};
  std::string bytes;
  std::string name = "out." + format;
  if (format == "csv") {
    std::ostringstream out;
    write_csv(rows, headers, out);
    bytes = out.str();
  } else if (format == "bytes.csv") {
    bytes = bytes_csv(rows, headers);
  } else if (format == "xlsx") {
    std::ostringstream out;
    write_xlsx(rows, headers, out);
    bytes = out.str();
  } else {
    // The sheet name does not affect the reading below, because read_table picks the active sheet
    // by default.
    bytes = bytes_xlsx(rows, headers, "Data");
    name = "out.xlsx";
  }
  write_file(dir / name, bytes);
  // Skipping one record drops the header row, so callers compare data rows only.
  return read_table(dir / name, 1);
}

TEST(ExcelIO, FormulaTextIsNeutralisedInEveryFormatWhileNumbersStayNumbers) {
  TempDir dir;
  // The number -12 and the text "-12" stand side by side: in CSV only the text comes back with an
  // apostrophe. The last cell holds quotes and a comma, so it also tests quoting on the way out
  // and back.
  const std::vector<CellRow> rows = {{std::string("=SUM(A1)"), int64_t{-12}, std::string("-12"),
                                      std::string("@cmd"), std::string("plain"),
                                      std::string("=HYPERLINK(\"http://x\",\"y\")")}};
  TextRow expected = {"'=SUM(A1)", "-12",   "'-12",
                      "'@cmd",     "plain", "'=HYPERLINK(\"http://x\",\"y\")"};
  for (const std::string format : {"csv", "bytes.csv"}) {
    EXPECT_EQ(round_trip(format, rows, dir), (TextTable{expected})) << format;
  }
  // In a workbook the negative amount that came as text is the number again.
  expected[2] = "-12";
  for (const std::string format : {"xlsx", "bytes.xlsx"}) {
    EXPECT_EQ(round_trip(format, rows, dir), (TextTable{expected})) << format;
  }
  // "-12.50" is a whole number text and is stored as the number -12.5, without its trailing zero.
  // "-1-2" also starts with a minus but is no number, so it must stay text, marked t="s" for a
  // shared string.
  const std::string workbook = bytes_xlsx({{std::string("-12.50"), std::string("-1-2")}}, {});
  const std::string sheet = XlsxPackage(workbook, TabularLimits{}).read("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"(<c r="A1"><v>-12.5</v></c>)"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"(<c r="B1" t="s">)"), std::string::npos) << sheet;
}

TEST(ExcelIO, HeadersAreNeutralisedToo) {
  TempDir dir;
  std::ostringstream csv;
  // With no rows the header line is the entire output. It holds no comma, double quote or line
  // break, so it is not quoted.
  write_csv({}, {"=cmd|' /C calc'!A0", "Name"}, csv);
  EXPECT_EQ(csv.str(), "'=cmd|' /C calc'!A0,Name\r\n");
  write_file(dir / "h.xlsx", bytes_xlsx({}, {"@SUM(1)", "Name"}));
  EXPECT_EQ(read_table(dir / "h.xlsx"), (TextTable{{"'@SUM(1)", "Name"}}));
}

TEST(ExcelIO, WorkbookCellsKeepTheirTypesAndTheHeaderIsBold) {
  // There are six cells under two headers: a data row may be wider than the header row.
  const std::vector<CellRow> rows = {
      {Date{2025, 3, 15}, 0.1, Decimal::from_cents(123450), true, int64_t{1} << 60,
       std::string("bad \xFF byte")},
  };
  const std::string bytes = bytes_xlsx(rows, {"Fecha", "Importe"}, "Movimientos");
  ReadOptions options;
  options.sheet = SheetChoice::named;
  options.sheet_name = "Movimientos";
  const TextTable table = read_xlsx_bytes(bytes, options);
  // Reading back shows what the workbook kept: the date gains a midnight time, 1234.50 loses its
  // last zero as a plain number, and the invalid byte FF becomes the UTF-8 replacement character.
  // 2 to the power 60 is a value a double holds exactly, so its digits survive.
  const TextTable expected = {
      {"Fecha", "Importe"},
      {"2025-03-15 00:00:00", "0.1", "1234.5", "True", "1152921504606846976",
       "bad \xEF\xBF\xBD byte"},
  };
  EXPECT_EQ(table, expected);

  XlsxPackage package(bytes, TabularLimits{});
  const std::string sheet = package.read("xl/worksheets/sheet1.xml");
  const std::string styles = package.read("xl/styles.xml");
  // The header cell points to style 1 and the styles part must contain a bold font. The check on
  // A2 makes sure that data cells do not carry the same style.
  EXPECT_NE(sheet.find(R"(<c r="A1" s="1" t="s">)"), std::string::npos) << sheet;
  EXPECT_NE(styles.find("<b/>"), std::string::npos) << styles;
  EXPECT_EQ(sheet.find(R"(<c r="A2" s="1")"), std::string::npos) << "data rows are not bold";
}

// Each call breaks one limit of the format: a slash in a sheet name, 40,000 characters where a
// cell holds 32,767, and 20,000 columns where a sheet has 16,384.
TEST(ExcelIO, WorkbookWritingRefusesWhatAWorkbookCannotHold) {
  EXPECT_THROW(bytes_xlsx({}, {"a"}, "bad/name"), TabularWriteError);
  EXPECT_THROW(bytes_xlsx({{std::string(40'000, 'x')}}, {}, "Sheet1"), TabularWriteError);
  std::ostringstream out;
  EXPECT_THROW(write_xlsx({{CellRow(20'000, int64_t{1})}}, {}, out), TabularWriteError);
}

TEST(ReadTable, ChoosesTheReaderByExtension) {
  TempDir dir;
  const std::string workbook = fixtures::xlsx_with([](lxw_workbook* wb) {
    worksheet_write_string(workbook_add_worksheet(wb, nullptr), 0, 0, "from xlsx", nullptr);
  });
  write_file(dir / "STATEMENT.XLSX", workbook);
  // The same workbook under the older extension: both extensions lead to the workbook reader,
  // which opens it by its content.
  write_file(dir / "renamed.xls", workbook);
  write_file(dir / "statement.csv", "a,b\r\n1,2\r\n3,4\r\n");
  // The default delimiter is a comma, so this line reads back as the single field "x;y".
  write_file(dir / "statement.txt", "x;y\n");
  // The extension sends these eight bytes to the workbook reader, which must refuse them with
  // TabularReadError and not let another exception type out.
  write_file(dir / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));

  const ExcelIO excel_io;
  EXPECT_EQ(excel_io.read_table(dir / "STATEMENT.XLSX"), (TextTable{{"from xlsx"}}));
  EXPECT_EQ(excel_io.read_table(dir / "renamed.xls"), (TextTable{{"from xlsx"}}));
  EXPECT_EQ(excel_io.read_table(dir / "statement.csv", 2), (TextTable{{"3", "4"}}));
  EXPECT_EQ(excel_io.read_table(dir / "statement.txt"), (TextTable{{"x;y"}}));
  EXPECT_THROW(excel_io.read_table(dir / "old.xls"), TabularReadError);
  // The missing file already fails when its size is asked for, before a reader is chosen.
  EXPECT_THROW(excel_io.read_table(dir / "absent.csv"), TabularReadError);
}

TEST(ExcelIO, IsReachableThroughTheCapabilityRegistry) {
  CapabilityRegistry registry;
  registry.provide("excel_io", std::make_shared<ExcelIO>());
  const auto excel_io = registry.get_as<ExcelIO>("excel_io");
  // The member is a template, so this also checks that a std::string reaches the text overload.
  EXPECT_EQ(excel_io->neutralize_cell(std::string("=1")), "'=1");
  // The integer -1 follows the byte-order mark directly: there is no header line, and no
  // apostrophe because it is a number.
  EXPECT_EQ(excel_io->bytes_csv({{int64_t{-1}}}, {}), "\xEF\xBB\xBF-1\r\n");
}

}  // namespace
}  // namespace norvane
