#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "modules/kefra/services/reading/pdf_extractor.h"

namespace norvane::kefra {

// Prints the extraction result of each file as one JSON object (indented, one after another),
// through the same code path as an import. The document text (`raw_text`) is printed only with
// `with_text`. A photo (jpg, jpeg, png, tif, tiff, webp, heic, heif) is first converted to a
// one-page PDF in a temporary folder, as an upload does; its object then carries
// `converted_from` (the photo's name) and a line on `notes` says so. A photo that cannot be
// converted prints {"filename", "error"}. An ".xml" or ".xsig" file is read as a structured
// e-invoice (its object names the format in `structured_format`); one that is none carries an
// "error". Returns 0 when every file was read, else 1.
int run_extract_command(const std::vector<std::string>& files, bool with_text, std::ostream& out,
                        std::ostream& notes, const ExtractionContext& context);

// True for the photo extensions above, in any case.
bool is_photo_file(const std::string& name);

}  // namespace norvane::kefra
