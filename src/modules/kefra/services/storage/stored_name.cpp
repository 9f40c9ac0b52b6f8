#include "modules/kefra/services/storage/stored_name.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/text/unicode.h"
#include "modules/kefra/services/storage/pdf_storage.h"

namespace norvane::kefra {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The extension of an upload's name, lower-cased, only when it is a plain one (".pdf", ".jpeg").
std::string extension_of(const std::string& upload_name) {
  const std::string extension = std::filesystem::path(upload_name).extension().string();
  std::string out;
  for (const char c : extension) {
    if (c != '.' && !std::isalnum(static_cast<unsigned char>(c))) return "";
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out.size() > 1 && out.size() <= 8 ? out : "";
}

// The first `max_bytes` of a stem, cut between two characters (a UTF-8 sequence is never split)
// and without the separator the cut may leave at its end.
std::string shortened(std::string stem, size_t max_bytes) {
  if (stem.size() <= max_bytes) return stem;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
    --cut;
  stem.resize(cut);
  while (!stem.empty() && (stem.back() == '_' || stem.back() == '.' || stem.back() == '-'))
    stem.pop_back();
  return stem.empty() ? "file" : stem;
}

std::string stem_of(const std::string& upload_name) {
  // The client's name may hold either separator: only its last part is a file name.
  const auto slash = upload_name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? upload_name : upload_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

std::string sanitize_file_stem(const std::string& text) {
  std::string ascii;
  for (const char c : text::nfkd(text::to_valid_utf8(text))) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  std::string out;
  bool in_space = false;
  for (char c : ascii) {
    if (c == '/' || c == '\\') c = ' ';
    if (std::isspace(static_cast<unsigned char>(c))) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += '_';
    in_space = false;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') out += c;
  }
  const auto first = out.find_first_not_of("._");
  if (first == std::string::npos) return "";
  const auto last = out.find_last_not_of("._");
  return out.substr(first, last - first + 1);
}

StoredName stored_name_for(const std::string& upload_name, const std::string& typed_name,
                           bool converted_to_pdf) {
  StoredName name;
  name.stem = sanitize_file_stem(typed_name);
  if (name.stem.empty()) name.stem = sanitize_file_stem(stem_of(upload_name));
  if (name.stem.empty()) name.stem = "file";
  name.extension = converted_to_pdf ? ".pdf" : extension_of(upload_name);
  if (name.extension.empty()) name.extension = ".pdf";
  return name;
}

std::string StoredName::file_name(std::optional<long long> id,
                                  const StoredNameOptions& options) const {
  const size_t room = kMaxStoredNameBytes - extension.size();
  if (!id || !options.use_id) return shortened(stem, room) + extension;
  const std::string number = std::to_string(*id);
  std::string rest = stem;
  if (options.id_position == "prefix") {
    // A file exported with its ID and imported again keeps one ID, not two.
    if (rest.rfind(number + "_", 0) == 0) rest.erase(0, number.size() + 1);
    return number + "_" + shortened(rest, room - number.size() - 1) + extension;
  }
  if (ends_with(rest, "_" + number)) rest.resize(rest.size() - number.size() - 1);
  return shortened(rest, room - number.size() - 1) + "_" + number + extension;
}

std::pair<std::string, std::string> storage_year_and_period(
    const std::optional<std::string>& year, const std::optional<std::string>& period,
    const std::string& mode, Date today) {
  const std::string active = mode == "month" ? "month" : "quarter";
  if (year && period && year->size() == 4 &&
      std::all_of(year->begin(), year->end(), [](char c) { return std::isdigit(c); })) {
    for (int month = 1; month <= 12; ++month) {
      if (period_folder(Date{2000, month, 1}, active) == *period) return {*year, *period};
    }
  }
  return {std::to_string(today.year), period_folder(today, active)};
}

}  // namespace norvane::kefra
