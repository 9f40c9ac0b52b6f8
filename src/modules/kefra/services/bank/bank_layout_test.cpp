/*
 * Checks header detection on tables built by hand, then the path from a CSV file on disk through
 * decoding and separator choice to the detected header. Expected header rows are 0-based and count
 * title and blank lines.
 */
#include "modules/kefra/services/bank/bank_layout.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

// The sixth column repeats "Fecha" and so must be missing from the layout; the title rows are
// passed over because they name no field.
TEST(BankLayout, TheHeaderIsFoundBelowTitleRowsAndTheFirstColumnOfAFieldWins) {
  const TextTable table = {{"Extracto de cuenta"},
                           {""},
                           {"Fecha", "Fecha valor", "Concepto", "Importe", "Disponible", "Fecha"},
                           {"01/02/2025", "01/02/2025", "PEAJE", "-3,50", "100,00", "x"}};
  const auto layout = detect_layout(table);
  EXPECT_EQ(layout.header_row, 2u);
  EXPECT_EQ(layout.columns, (std::map<size_t, std::string>{{0, "transaction_date"},
                                                           {1, "value_date"},
                                                           {2, "reason"},
                                                           {3, "amount"},
                                                           {4, "available"}}));
}

// The amount is present, but two fields fall short of the three needed.
TEST(BankLayout, TooFewKnownFieldsIsNoHeader) {
  try {
    detect_layout({{"Importe", "Fecha"}, {"-3,50", "01/02/2025"}});
    FAIL() << "a header of two fields was accepted";
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(),
                 "Could not detect column headers. Try selecting a bank template or create one "
                 "in Settings.");
  }
}

// The upper-case extension must still select the CSV reader. Each literal is split before its
// final "a" because that letter is a hex digit and would otherwise be taken into the escape.
TEST(BankLayout, SpanishCsvExportsAreRead) {
  norvane::testing::TempDir dir;
  // A title line, semicolons and Latin-1, as Spanish banks export them.
  norvane::testing::write_file(dir / "upload",
                               "Movimientos de la cuenta\r\n\r\nFecha;Concepto;Importe\r\n"
                               "01/02/2025;Caf\xE9 Espa\xF1"
                               "a;-3,50\r\n");
  const auto table = read_statement(dir / "upload", "extracto.CSV");
  // The blank second line stays as a row, which puts the header at index 2.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[2], (TextRow{"Fecha", "Concepto", "Importe"}));
  EXPECT_EQ(table[3], (TextRow{"01/02/2025",
                               "Caf\xC3\xA9 Espa\xC3\xB1"
                               "a",
                               "-3,50"}));
  EXPECT_EQ(detect_layout(table).header_row, 2u);
}

}  // namespace
}  // namespace norvane::kefra
