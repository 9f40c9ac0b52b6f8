/*
 * Exercises read_xlsx_bytes from workbook bytes to finished table or thrown error. Ordinary
 * workbooks are written through libxlsxwriter calls passed to xlsx_with, while unusual or broken
 * ones are put together from raw XML by xlsx_from_parts. Successful reads are mostly compared as
 * whole tables, so row count, gaps and row lengths are checked along with the text. Failing reads
 * are checked by exception type and, where the wording matters, by message. The tests share no
 * state, as they build their own workbooks and options.
 */
#include "core/services/xlsx_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/fixtures/spreadsheet_fixtures.h"

namespace norvane {
namespace {

using fixtures::sheet_xml;
using fixtures::xlsx_from_parts;
using fixtures::xlsx_with;
using fixtures::XlsxParts;

// Seconds are fixed at zero and the time defaults to midnight, which is why a date-only cell is
// expected to end in "00:00:00".
lxw_datetime datetime(int year, int month, int day, int hour = 0, int minute = 0) {
  return lxw_datetime{year, month, day, hour, minute, 0.0};
}

// A bank statement as a spreadsheet program writes it: a title, a skipped row, a header, and
// data rows with dates, floats, shared strings, a formula and gaps.
std::string statement_workbook() {
  // Row and column indexes here count from zero while formulas count from one, so C4 in the
  // formula below is the cell written at row 3, column 2.
  return xlsx_with([](lxw_workbook* workbook) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Movimientos");
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* custom_date = workbook_add_format(workbook);
    // This date format is spelled out as a custom code, so the reader has to recognise the cell as
    // a date, time of day included, from the code itself.
    format_set_num_format(custom_date, "d mmm yyyy hh:mm");
    lxw_format* percent = workbook_add_format(workbook);
    // A percent format changes only the display: the stored 0.215 must come back as "0.215", not
    // as "21.50%".
    format_set_num_format(percent, "0.00%");
    lxw_format* days = workbook_add_format(workbook);
    // The quoted word contains d, y and s, which are date letters outside quotes. Taking them for
    // a date format would turn the plain 12 into a date.
    format_set_num_format(days, "0 \"days\"");
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);

    worksheet_write_string(sheet, 0, 0, "Extracto de cuenta", nullptr);
    // row 2 (index 1) is left out entirely
    worksheet_write_string(sheet, 2, 0, "Fecha", nullptr);
    worksheet_write_string(sheet, 2, 1, "Concepto", nullptr);
    worksheet_write_string(sheet, 2, 2, "Importe", nullptr);
    lxw_datetime d1 = datetime(2025, 3, 15);
    worksheet_write_datetime(sheet, 3, 0, &d1, date);
    worksheet_write_string(sheet, 3, 1, "Concepto", nullptr);  // a repeated shared string
    worksheet_write_number(sheet, 3, 2, -45.5, nullptr);
    worksheet_write_number(sheet, 3, 4, 0.215, percent);  // column D left empty
    lxw_datetime d2 = datetime(2025, 3, 16, 14, 30);
    worksheet_write_datetime(sheet, 4, 0, &d2, custom_date);
    // The last argument is the stored result, -45.5 * 2 = -91. The reader is expected to return
    // that value without evaluating the formula.
    worksheet_write_formula_num(sheet, 4, 2, "=C4*2", nullptr, -91);
    worksheet_write_number(sheet, 4, 3, 12, days);
    worksheet_write_boolean(sheet, 4, 4, 1, nullptr);
    lxw_rich_string_tuple plain = {nullptr, const_cast<char*>("TRANSFER ")};
    lxw_rich_string_tuple strong = {bold, const_cast<char*>("ACME")};
    // The null pointer ends the fragment list. The space that ends the first fragment must survive
    // joining, giving "TRANSFER ACME".
    lxw_rich_string_tuple* rich[] = {&plain, &strong, nullptr};
    worksheet_write_rich_string(sheet, 5, 1, rich, nullptr);
    worksheet_write_number(sheet, 5, 2, 1234.56, nullptr);
  });
}

TEST(ReadXlsx, ReadsDatesNumbersSharedAndRichStringsWithGaps) {
  const TextTable rows = read_xlsx_bytes(statement_workbook());
  const TextTable expected = {
      {"Extracto de cuenta"},
      {},
      {"Fecha", "Concepto", "Importe"},
      {"2025-03-15 00:00:00", "Concepto", "-45.5", "", "0.215"},
      {"2025-03-16 14:30:00", "", "-91", "12", "True"},
      {"", "TRANSFER ACME", "1234.56"},
  };
  EXPECT_EQ(rows, expected);

  ReadOptions options;
  // Rows are counted by sheet position, so the two dropped rows are the title and the row absent
  // from the file, leaving 6 - 2 = 4.
  options.skip_rows = 2;
  const TextTable skipped = read_xlsx_bytes(statement_workbook(), options);
  // An assertion that stops the test here keeps the indexing below from touching an empty table.
  ASSERT_EQ(skipped.size(), 4u);
  EXPECT_EQ(skipped[0][0], "Fecha");
}

TEST(ReadXlsx, ReadsInlineStrings) {
  const std::string bytes = xlsx_with(
      [](lxw_workbook* workbook) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
        worksheet_write_string(sheet, 0, 0, "inline text", nullptr);
        // Row index 1 is never written and must come back empty, and the spaces around the text
        // must not be trimmed.
        worksheet_write_string(sheet, 2, 1, "  spaced  ", nullptr);
      },
      /*constant_memory=*/true);
  // Entry names are stored uncompressed in a ZIP archive, so a plain search of the bytes shows
  // whether a shared string part exists.
  ASSERT_EQ(bytes.find("sharedStrings.xml"), std::string::npos);  // really inline strings
  const TextTable expected = {{"inline text"}, {}, {"", "  spaced  "}};
  EXPECT_EQ(read_xlsx_bytes(bytes), expected);
}

TEST(ReadXlsx, ChoosesTheActiveFirstOrNamedSheet) {
  const std::string bytes = xlsx_with([](lxw_workbook* workbook) {
    worksheet_write_string(workbook_add_worksheet(workbook, "Resumen"), 0, 0, "summary", nullptr);
    lxw_worksheet* data = workbook_add_worksheet(workbook, "Datos");
    worksheet_write_string(data, 0, 0, "data", nullptr);
    // Activating the second sheet makes the active and first sheets differ, so the default choice
    // and SheetChoice::first give different tables.
    worksheet_activate(data);
  });
  ReadOptions options;
  EXPECT_EQ(read_xlsx_bytes(bytes, options), (TextTable{{"data"}}));
  options.sheet = SheetChoice::first;
  EXPECT_EQ(read_xlsx_bytes(bytes, options), (TextTable{{"summary"}}));
  options.sheet = SheetChoice::named;
  // The sheet was created as "Resumen", so this lookup passes only if names are matched without
  // regard to case.
  options.sheet_name = "resumen";
  EXPECT_EQ(read_xlsx_bytes(bytes, options), (TextTable{{"summary"}}));
  options.sheet_name = "Missing";
  // The exception is caught by hand because its message is checked too. FAIL covers the case where
  // nothing is thrown.
  try {
    read_xlsx_bytes(bytes, options);
    FAIL() << "a missing sheet was read";
  } catch (const WorksheetNotFound& e) {
    EXPECT_STREQ(e.what(), "The workbook has no worksheet named 'Missing'.");
  }
}

TEST(ReadXlsx, Uses1904DateSystemAndPrefixedElementsWithoutReferences) {
  XlsxParts parts;
  parts.workbook =
      R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<x:workbookPr date1904="1"/><x:sheets><x:sheet name="S" sheetId="1" r:id="rId1"/>)"
      R"(</x:sheets></x:workbook>)";
  // A cell's s attribute is a zero-based index into cellXfs: s="1" leads to built-in date format
  // 14, and s="2" to custom format 170, whose escaped hyphens must not hide that it is a date.
  parts.styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="1"><numFmt numFmtId="170" formatCode="yyyy\-mm\-dd"/></numFmts>)"
      R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/></cellXfs>)"
      R"(</styleSheet>)";
  // Rows and cells carry no r attribute, so their positions follow from document order alone. With
  // 1904-01-01 as day 0, serial 1 is 1904-01-02 and 44269 is 2025-03-15. The second row covers an
  // escaped carriage return, phonetic text that must be left out, an ISO date, an error value and
  // XML entities. Its last cell is a formula with no stored result, so it is empty and the row
  // ends before it.
  parts.sheet =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<x:sheetData><x:row><x:c s="1"><x:v>44269</x:v></x:c><x:c s="2"><x:v>1</x:v></x:c>)"
      R"(<x:c t="s"><x:v>0</x:v></x:c></x:row><x:row><x:c t="inlineStr"><x:is><x:r><x:t>a_x000D_</x:t>)"
      R"(</x:r><x:r><x:t>b</x:t></x:r><x:rPh><x:t>phonetic</x:t></x:rPh></x:is></x:c>)"
      R"(<x:c t="d"><x:v>2025-01-02T03:04:05Z</x:v></x:c><x:c t="e"><x:v>#N/A</x:v></x:c>)"
      R"(<x:c t="str"><x:f>A1&amp;"x"</x:f><x:v>&lt;x&gt;</x:v></x:c><x:c><x:f>1+1</x:f></x:c>)"
      R"(</x:row></x:sheetData></x:worksheet>)";
  const TextTable expected = {
      {"2025-03-15 00:00:00", "1904-01-02 00:00:00", "hello"},
      {"a\rb", "2025-01-02 03:04:05", "#N/A", "<x>"},
  };
  // The "hello" in the first row is shared string 0 of the default parts, which this test leaves
  // unchanged.
  EXPECT_EQ(read_xlsx_bytes(xlsx_from_parts(parts)), expected);
}

// Overwrites the uncompressed size that the local and central headers declare for one entry.
void declare_size(std::string& zip, const std::string& name, uint32_t size) {
  // Finds headers by signature, reads the name length stored in each, and overwrites the four size
  // bytes only where the whole entry name matches. The compressed data itself is left alone, so
  // the declared size and the real one disagree.
  const auto patch = [&](const char* signature, size_t name_length_at, size_t name_at,
                         size_t size_at) {
    for (size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      uint16_t length = 0;
      std::memcpy(&length, zip.data() + at + name_length_at, 2);
      if (zip.compare(at + name_at, length, name) == 0)
        std::memcpy(zip.data() + at + size_at, &size, 4);
    }
  };
  // The same fields lie at different offsets in the two header kinds: name length, name and
  // uncompressed size are at 26, 30 and 22 in a local header, and at 28, 46 and 24 in a central
  // one.
  patch("PK\x03\x04", 26, 30, 22);
  patch("PK\x01\x02", 28, 46, 24);
}

TEST(ReadXlsx, ZipBombsEndInAClearErrorWithBoundedMemory) {
  // A part that declares a gigabyte is refused from the archive directory, before unpacking.
  std::string declared = xlsx_from_parts(XlsxParts{});
  // 1u << 30 is 1,073,741,824 bytes, far beyond the 64 MB that applies when no options are given.
  declare_size(declared, "xl/worksheets/sheet1.xml", 1u << 30);
  try {
    read_xlsx_bytes(declared);
    FAIL() << "a part declaring 1 GB was read";
  } catch (const WorkbookTooLarge& e) {
    EXPECT_STREQ(e.what(),
                 "The workbook is too large to read: its part 'xl/worksheets/sheet1.xml' unpacks "
                 "to more than 64 MB.");
  }

  // A part that declares 100 bytes and unpacks to 3 MB: unpacking stops at the limit.
  XlsxParts lying;
  lying.sheet = sheet_xml(std::string(3u << 20, ' '));
  std::string bytes = xlsx_from_parts(lying);
  // Three megabytes of spaces must shrink to under 100,000 bytes, which proves the part is stored
  // compressed and really grows on unpacking.
  ASSERT_LT(bytes.size(), 100'000u);
  // The declared 100 bytes pass a check against the 1 MB limit set below, so only counting the
  // bytes actually unpacked can stop the read.
  declare_size(bytes, "xl/worksheets/sheet1.xml", 100);
  ReadOptions options;
  options.limits.max_part_bytes = 1u << 20;
  EXPECT_THROW(read_xlsx_bytes(bytes, options), WorkbookTooLarge);

  // Many parts, each within its own limit, together beyond the total.
  options.limits.max_part_bytes = 8u << 20;
  // The sheet takes about 3 MB and the shared strings about 2 MB. Both fit the 8 MB part limit,
  // but their sum of 5 MB exceeds the 4 MB total.
  options.limits.max_total_part_bytes = 4u << 20;
  lying.shared_strings = "<sst><si><t>x</t></si>" + std::string(2u << 20, ' ') + "</sst>";
  EXPECT_THROW(read_xlsx_bytes(xlsx_from_parts(lying), options), WorkbookTooLarge);
}

TEST(ReadXlsx, CellAmplificationIsBounded) {
  ReadOptions options;
  options.limits.max_table_bytes = 1u << 20;
  // One long shared string referenced by many cells.
  XlsxParts repeated;
  // The string is stored once, but 200 references to it make 200 * 10,000 = 2,000,000 bytes of
  // text, above the limit of 1,048,576.
  repeated.shared_strings = "<sst><si><t>" + std::string(10'000, 'x') + "</t></si></sst>";
  std::string cells;
  for (int i = 0; i < 200; ++i)
    cells += R"(<c t="s"><v>0</v></c>)";
  repeated.sheet = sheet_xml("<row>" + cells + "</row>");
  EXPECT_THROW(read_xlsx_bytes(xlsx_from_parts(repeated), options), WorkbookTooLarge);
  // Tiny cells in the last column, which would pad every row to 16,384 slots.
  XlsxParts wide;
  // XFD is column 16,384, so 200 rows with one cell each would need 200 * 16,384 = 3,276,800
  // slots.
  std::string rows;
  for (int i = 1; i <= 200; ++i)
    rows += R"(<row><c r="XFD)" + std::to_string(i) + R"("><v>1</v></c></row>)";
  wide.sheet = sheet_xml(rows);
  EXPECT_THROW(read_xlsx_bytes(xlsx_from_parts(wide), options), WorkbookTooLarge);
}

TEST(ReadXlsx, DamagedOrHostileWorkbooksGiveClearErrors) {
  // The unchanged default parts must read correctly first, so that a failure below can be put down
  // to the part a case replaces.
  const std::string good = xlsx_from_parts(XlsxParts{});
  ASSERT_EQ(read_xlsx_bytes(good), (TextTable{{"hello"}}));

  const auto with_shared_strings = [](std::string xml) {
    XlsxParts parts;
    parts.shared_strings = std::move(xml);
    return xlsx_from_parts(parts);
  };
  const auto with_sheet_rows = [](std::string rows) {
    XlsxParts parts;
    parts.sheet = sheet_xml(rows);
    return xlsx_from_parts(parts);
  };
  // Each entity level repeats the previous one ten times, so &d; would expand to 10 * 10 * 10 * 10
  // = 10,000 characters. The case expects refusal at the declaration, before expansion matters.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">)"
      R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
      R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]><sst><si><t>&d;</t></si></sst>)";
  const std::string external =
      R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>)"
      R"(<sst><si><t>&xxe;</t></si></sst>)";
  XlsxParts no_sheet_part;
  no_sheet_part.workbook =
      R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId9"/></sheets></workbook>)";
  XlsxParts no_sheets;
  no_sheets.workbook = "<workbook><sheets/></workbook>";

  // The name labels a failure in the test output, and the message is a fragment that the error
  // text must contain.
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // The last two cases sit just past the sheet's edge: XFE follows the last column XFD, and
  // 1048577 follows the last row 1048576.
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), "damaged, truncated or in another format"},
      {"empty", "", "damaged, truncated or in another format"},
      {"not a zip", "Fecha,Importe\n", "damaged, truncated or in another format"},
      {"old binary", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       "Excel 97-2003 (.xls)"},
      {"no workbook", fixtures::zip_with({{"hello.txt", "hi"}}), "has no workbook part"},
      {"billion laughs", with_shared_strings(laughs), "document type declaration"},
      {"external entity", with_shared_strings(external), "document type declaration"},
      {"malformed xml", with_shared_strings("<sst><si><t>x</si>"), "not well-formed XML"},
      {"missing sheet part", xlsx_from_parts(no_sheet_part), "has no content part"},
      {"no sheets", xlsx_from_parts(no_sheets), "contains no worksheet"},
      {"shared index", with_sheet_rows(R"(<row><c t="s"><v>7</v></c></row>)"),
       "shared string index '7'"},
      {"row zero", with_sheet_rows(R"(<row><c r="A0"><v>1</v></c></row>)"), "cell reference 'A0'"},
      {"beyond last column", with_sheet_rows(R"(<row><c r="XFE1"><v>1</v></c></row>)"),
       "cell reference 'XFE1'"},
      {"beyond last row", with_sheet_rows(R"(<row r="1048577"><c><v>1</v></c></row>)"),
       "row number '1048577'"},
  };
  for (const auto& c : cases) {
    try {
      read_xlsx_bytes(c.bytes);
      // ADD_FAILURE records the problem and lets the loop go on, so one run reports every case
      // that was wrongly accepted.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TabularReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace norvane
