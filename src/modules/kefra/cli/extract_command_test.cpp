#include "modules/kefra/cli/extract_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fixtures/invoice_pdfs.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

using json = nlohmann::ordered_json;

// The output is a sequence of JSON objects; read them back one by one.
std::vector<json> parse_all(const std::string& output) {
  std::vector<json> objects;
  std::istringstream in(output);
  while (in >> std::ws, in.peek() != EOF) {
    json object;
    in >> object;
    objects.push_back(std::move(object));
  }
  return objects;
}

TEST(ExtractCommand, PrintsOneObjectPerFileTextOnlyOnRequest) {
  testing::TempDir dir;
  const auto pdf = fixtures::write_invoice_pdf(fixtures::InvoicePdf::kSpanish, dir.path());
  const std::vector<std::string> files = {pdf.string(), (dir / "missing.pdf").string()};

  std::ostringstream out;
  EXPECT_EQ(run_extract_command(files, false, out, {}), 1);  // one file does not exist
  auto objects = parse_all(out.str());
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["filename"], pdf.filename().string());
  EXPECT_EQ(objects[0]["extracted"]["total_amount"], "1210.00");
  EXPECT_FALSE(objects[0].contains("raw_text"));
  EXPECT_EQ(objects[1]["filename"], "missing.pdf");

  std::ostringstream with_text;
  EXPECT_EQ(run_extract_command({pdf.string()}, true, with_text, {}), 0);
  objects = parse_all(with_text.str());
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_NE(objects[0]["raw_text"].get<std::string>().find("Total factura"), std::string::npos);
}

}  // namespace
}  // namespace norvane::kefra
