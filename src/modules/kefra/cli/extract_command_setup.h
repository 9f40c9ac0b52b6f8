#pragma once

#include <string>
#include <vector>

namespace norvane::kefra {

// `norvane extract FILE... [--text]` as the binary runs it, without the server: no port, no
// browser, no instance lock. When the data directory holds a database, the lookups of an import
// (ignore list, contacts, confirmed company names, OCR language) read it through a read-only
// connection; without one they are skipped and no database is created. Scans are read by OCR
// when Tesseract answers. Prints to standard output; notes and warnings go to standard error.
int extract_main(const std::vector<std::string>& files, bool with_text);

}  // namespace norvane::kefra
