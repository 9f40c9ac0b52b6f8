#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/time.h"

namespace norvane::kefra {

// A text made into a safe file-name stem: accents decomposed and anything outside ASCII
// dropped, path separators as spaces, runs of white space as one "_", only letters, digits,
// "_", "." and "-" kept, and no leading or trailing dot or underscore. Whatever a client sends,
// the result names a file inside the folder it is joined to (it may be empty).
std::string sanitize_file_stem(const std::string& text);

struct StoredNameOptions {
  bool use_id = true;                  // the setting `use_pdf_id`
  std::string id_position = "prefix";  // `pdf_id_position`: "prefix", anything else a suffix
};

// What an uploaded document is kept as, decided once when it arrives: the user's typed name
// when it survives sanitising, else the upload's own name without extension, else "file"; and
// the upload's extension (".pdf" when it has none, and for photos converted to PDF). The invoice
// ID, known only when the row is about to be written, is added by `file_name`.
struct StoredName {
  std::string stem;
  std::string extension;

  // "<id>_<stem><ext>" or "<stem>_<id><ext>" (never doubled when the stem already carries the
  // ID), or "<stem><ext>" without an ID. A name longer than kMaxStoredNameBytes is shortened at
  // the end of its stem, never refused: the ID and the extension always stay.
  std::string file_name(std::optional<long long> id, const StoredNameOptions& options) const;
};

// File systems allow 255 bytes per name; the rest is left for what the program itself appends
// to a stored name later (" (2)" beside a taken one, ".placing-<n>" and ".RECOVER-<id>" while a
// file is moved or put back).
inline constexpr size_t kMaxStoredNameBytes = 200;

StoredName stored_name_for(const std::string& upload_name, const std::string& typed_name,
                           bool converted_to_pdf);

inline std::string stored_file_name(const std::string& upload_name, const std::string& typed_name,
                                    std::optional<long long> id, const StoredNameOptions& options,
                                    bool converted_to_pdf = false) {
  return stored_name_for(upload_name, typed_name, converted_to_pdf).file_name(id, options);
}

// The year and period folder a new document goes to: the requested pair when both are given and
// the period is one of the active mode's ("Q1".."Q4" or "01-Jan".."12-Dec"), else today's.
std::pair<std::string, std::string> storage_year_and_period(
    const std::optional<std::string>& year, const std::optional<std::string>& period,
    const std::string& mode, Date today);

}  // namespace norvane::kefra
