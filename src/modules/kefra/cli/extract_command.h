#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "modules/kefra/services/pdf_extractor.h"

namespace norvane::kefra {

// `norvane extract FILE... [--text]`: prints the extraction result of each file as one JSON
// object (indented, one after another), exactly as an import would see it. The document text
// (`raw_text`) is printed only with `with_text`. Returns 0 when every file exists, else 1.
int run_extract_command(const std::vector<std::string>& files, bool with_text, std::ostream& out,
                        const ExtractionContext& context);

}  // namespace norvane::kefra
