#pragma once

#include <string>
#include <string_view>

#include "core/services/excel_io.h"

struct zip;
struct zip_source;

namespace norvane {

// The zip container of a workbook, opened from bytes in memory. Every part is unpacked under
// the reading limits: the sizes the archive declares are checked before unpacking and the bytes
// are counted while unpacking (a declared size can lie), so a zip bomb ends in WorkbookTooLarge
// with bounded memory. A damaged archive or part ends in TabularReadError.
class XlsxPackage {
 public:
  XlsxPackage(std::string bytes, const TabularLimits& limits);
  ~XlsxPackage();
  XlsxPackage(const XlsxPackage&) = delete;
  XlsxPackage& operator=(const XlsxPackage&) = delete;

  // Part names are matched without regard to case, as the package format requires.
  bool has(std::string_view part_name) const;
  // The unpacked part; TabularReadError when it is absent or damaged.
  std::string read(std::string_view part_name);

 private:
  std::string bytes_;
  TabularLimits limits_;
  size_t total_unpacked_ = 0;
  zip* archive_ = nullptr;
};

}  // namespace norvane
