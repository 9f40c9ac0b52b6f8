// Fuzzes the tabular readers: CSV bytes, raw XLSX bytes, and XLSX packages assembled from
// fuzzed XML parts (raw bytes rarely form a valid zip, so most of the XML paths need this).
// The first byte picks the mode. Any failure other than the readers' named ones is a finding.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/csv_reader.h"
#include "core/services/xlsx_reader.h"

namespace {

using norvane::ReadOptions;

// A stored (uncompressed) zip of the given entries, built in memory.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) abort();
  zip_source_keep(buffer);
  for (const auto& [name, content] : entries) {
    // libzip reads the data when the archive is closed and then frees its own copy (an empty
    // buffer is never freed by libzip, so it gets none).
    void* copy = content.empty() ? nullptr : std::malloc(content.size());
    if (copy != nullptr) std::memcpy(copy, content.data(), content.size());
    zip_source_t* data = zip_source_buffer(archive, copy, content.size(), copy != nullptr);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, 0);
    if (index < 0) abort();
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) abort();
  std::string bytes;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(static_cast<size_t>(stat.size));
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

const char* const kRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
const char* const kWorkbookRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="x/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="x/styles" Target="/xl/styles.xml"/></Relationships>)";
const char* const kWorkbook =
    R"(<workbook xmlns:r="r"><workbookPr date1904="0"/><sheets><sheet name="S" r:id="rId1"/>)"
    R"(</sheets></workbook>)";
const char* const kStyles =
    R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="d/m/yy h:mm"/></numFmts>)"
    R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)";

// Parts separated by "|||": sheet, shared strings, styles, workbook; missing ones are defaults.
std::string package_of(std::string_view input) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    const size_t separator = input.find("|||", start);
    if (separator == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, separator - start));
    start = separator + 3;
  }
  parts.emplace_back(input.substr(start));
  parts.resize(4);
  if (parts[1].empty()) parts[1] = "<sst><si><t>a</t></si><si><r><t>b</t></r></si></sst>";
  if (parts[2].empty()) parts[2] = kStyles;
  if (parts[3].empty()) parts[3] = kWorkbook;
  return zip_of({{"_rels/.rels", kRels},
                 {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                 {"xl/workbook.xml", parts[3]},
                 {"xl/worksheets/sheet1.xml", parts[0]},
                 {"xl/sharedStrings.xml", parts[1]},
                 {"xl/styles.xml", parts[2]}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReadOptions options;
  options.limits.max_file_bytes = 4u << 20;
  options.limits.max_part_bytes = 4u << 20;
  options.limits.max_total_part_bytes = 8u << 20;
  options.limits.max_table_bytes = 16u << 20;
  options.skip_rows = data[0] >> 4;
  try {
    switch (data[0] % 3) {
      case 0:
        options.csv_delimiter = (data[0] & 8) ? ';' : ',';
        norvane::read_csv_bytes(input, options);
        break;
      case 1:
        norvane::read_xlsx_bytes(std::string(input), options);
        break;
      default:
        options.sheet = (data[0] & 8) ? norvane::SheetChoice::first : norvane::SheetChoice::active;
        norvane::read_xlsx_bytes(package_of(input), options);
        break;
    }
  } catch (const norvane::TabularReadError&) {
    // a named refusal is the expected answer to bad input
  }
  return 0;
}
