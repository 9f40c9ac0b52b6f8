#include "core/services/csv_reader.h"

#include <gtest/gtest.h>

#include "core/services/csv_encoding.h"

namespace norvane {
namespace {

TEST(ParseCsv, QuotedFieldsSpanLinesAndKeepTheirLineBreaks) {
  const TextTable rows =
      parse_csv("date,reason,amount\r\n15/03/2025,\"TRANSFER\r\nREF 12, \"\"B\"\"\",-45.5\r\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (TextRow{"15/03/2025", "TRANSFER\r\nREF 12, \"B\"", "-45.5"}));
}

TEST(ParseCsv, MixedLineEndsEmptyLinesAndEmptyFields) {
  const TextTable rows = parse_csv("a,b\nc,\r\rd\r\n,\n\"\"");
  const TextTable expected = {{"a", "b"}, {"c", ""}, {}, {"d"}, {"", ""}, {""}};
  EXPECT_EQ(rows, expected);
}

TEST(ParseCsv, DamagedQuotingNeverLosesText) {
  // A quote inside an unquoted field is text; text after a closing quote joins the field; an
  // unterminated quote keeps the rest of the file.
  const TextTable rows = parse_csv("5\" disk,\"ab\"cd,x\n\"open field\nnext line");
  const TextTable expected = {{"5\" disk", "abcd", "x"}, {"open field\nnext line"}};
  EXPECT_EQ(rows, expected);
}

TEST(ParseCsv, OtherDelimiter) {
  EXPECT_EQ(parse_csv("1;\"a;b\";2,5\n", ';'), (TextTable{{"1", "a;b", "2,5"}}));
}

TEST(DecodeTextFile, PicksTheEncoding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9"},                                                 // UTF-8 with BOM
      {"caf\xE9 \x80 \x96", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93"},  // Windows-1252
      {"\x81", "\xC2\x81"},  // unassigned in 1252: Latin-1
      {"\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},  // BOM says UTF-8: bad byte replaced
      {std::string("\xFF\xFE"
                   "a\0\xE9\0",
                   6),
       "a\xC3\xA9"},                                                     // UTF-16LE
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},  // UTF-16BE pair
      {std::string("\xFF\xFE\x00\xD8"
                   "a",
                   5),
       "\xEF\xBF\xBD\xEF\xBF\xBD"},  // lone surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_text_file(c.bytes), c.text) << c.bytes;
}

TEST(ReadCsvBytes, ReadsLatin1AndSkipsRows) {
  ReadOptions options;
  options.skip_rows = 2;
  const std::string latin1 =
      "Extracto\r\n\r\nFecha,Concepto,Importe\r\n01/02/2025,Caf\xE9 Espa\xF1"
      "a,-3,50\r\n";
  const TextTable rows = read_csv_bytes(latin1, options);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (TextRow{"Fecha", "Concepto", "Importe"}));
  EXPECT_EQ(rows[1], (TextRow{"01/02/2025",
                              "Caf\xC3\xA9 Espa\xC3\xB1"
                              "a",
                              "-3", "50"}));
  options.skip_rows = 10;
  EXPECT_TRUE(read_csv_bytes(latin1, options).empty());
}

TEST(ReadCsvBytes, RefusesFilesBeyondTheLimit) {
  ReadOptions options;
  options.limits.max_file_bytes = 4;
  EXPECT_THROW(read_csv_bytes("a,b,c\n", options), WorkbookTooLarge);

  // A small file of nothing but separators is a great many cells: the memory budget stops it.
  const std::string separators(1 << 20, ',');
  ReadOptions budget;
  budget.limits.max_table_bytes = 8u << 20;
  EXPECT_THROW(read_csv_bytes(separators, budget), WorkbookTooLarge);
  budget.limits.max_table_bytes = 64u << 20;
  EXPECT_EQ(read_csv_bytes(separators, budget).front().size(), (1u << 20) + 1);
}

}  // namespace
}  // namespace norvane
