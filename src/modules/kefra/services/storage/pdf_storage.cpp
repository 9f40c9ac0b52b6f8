#include "modules/kefra/services/storage/pdf_storage.h"

#include <algorithm>
#include <cstdio>

#include "core/settings.h"
#include "core/text/unicode.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {}  // namespace

bool PdfStorage::is_fixed() const {
  return AppSetting::get_text(db_, "kefra.pdf_location_fixed") == "true";
}

std::pair<fs::path, bool> PdfStorage::folder_status() const {
  if (!is_fixed()) {
    const std::string chosen(text::trim(AppSetting::get_text(db_, "pdf_storage_folder")));
    if (!chosen.empty()) {
      std::error_code ec;
      return {fs::path(chosen), !fs::is_directory(chosen, ec)};
    }
  }
  return {default_folder_, false};
}

fs::path PdfStorage::pdf_storage_dir() const {
  auto [folder, missing] = folder_status();
  if (missing) throw PdfStorageUnavailable(folder);
  return folder;
}

bool PdfStorage::is_fresh_install() const {
  try {
    auto lease = db_.lease();
    if (lease->has_table("movements")) return false;
    if (lease->has_table("app_settings")) {
      const auto found = lease->scalar(
          "SELECT count(*) FROM app_settings WHERE key IN ('pdf_storage_folder', "
          "'kefra.legacy_import_decision')");
      if (found.as_int() > 0) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;  // when in doubt, keep the folder editable
  }
}

long long PdfStorage::next_pdf_number() const {
  try {
    db::Transaction tx(db_);
    // One statement: the stored text becomes max(value, 1) + 1; empty counts as 1 and anything
    // that is not a number as 0, hence 1.
    tx->execute(
        "INSERT INTO app_settings (key, value) VALUES ('next_pdf_id', '2') "
        "ON CONFLICT (key) DO UPDATE SET value = CAST(max(CASE "
        "WHEN trim(coalesce(app_settings.value, '')) = '' THEN 1 "
        "WHEN trim(app_settings.value) GLOB '[0-9]*' AND trim(app_settings.value) NOT GLOB "
        "'*[^0-9]*' THEN CAST(trim(app_settings.value) AS INTEGER) "
        "ELSE 0 END, 1) + 1 AS TEXT)");
    const long long stored =
        tx->scalar("SELECT value FROM app_settings WHERE key = 'next_pdf_id'").as_int();
    tx.commit();  // a savepoint inside the caller's transaction
    return stored - 1;
  } catch (const db::Error& e) {
    if (e.kind() == db::Error::Kind::busy) throw PdfNumberBusy();
    throw;
  }
}

bool PdfStorage::should_number(const std::string& direction) const {
  return !(direction == "emitted" && AppSetting::get_text(db_, "no_pdf_id_for_income") == "true");
}

void PdfStorage::check_counter_write(long long new_value, std::optional<long long> current) const {
  if (new_value < 1) throw CounterBelowIssued("The next invoice ID must be at least 1.");
  if (current && new_value >= *current) return;
  auto lease = db_.lease();
  long long live = 0;
  long long deleted = 0;
  if (lease->has_table("movements")) {
    live = lease->scalar("SELECT coalesce(max(pdf_number), 0) FROM movements").as_int();
  }
  if (lease->has_table("kefra_id_journal_item") && lease->has_table("kefra_id_journal")) {
    deleted = lease
                  ->scalar(
                      "SELECT coalesce(max(i.old_pdf_number), 0) FROM kefra_id_journal_item i "
                      "JOIN kefra_id_journal j ON j.id = i.journal_id "
                      "WHERE j.op_type = 'delete' AND i.file_status <> 'restored'")
                  .as_int();
  }
  const long long highest = std::max(live, deleted);
  if (highest > 0 && new_value <= highest) {
    const std::string why = deleted > live ? "belonged to a deleted invoice" : "is already issued";
    throw CounterBelowIssued("The next invoice ID cannot be lowered to " +
                             std::to_string(new_value) + ": ID " + std::to_string(highest) + " " +
                             why + ", so it would be issued twice. The lowest allowed value is " +
                             std::to_string(highest + 1) + ".");
  }
}

std::string PdfStorage::to_portable(const fs::path& path) const {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  const fs::path root = fs::weakly_canonical(data_dir_, ec);
  auto [root_end, path_it] =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (root_end == root.end() && path_it != resolved.end()) {
    fs::path relative;
    for (; path_it != resolved.end(); ++path_it)
      relative /= *path_it;
    return relative.generic_string();
  }
  return resolved.string();
}

fs::path PdfStorage::from_portable(const std::string& stored) const {
  fs::path p(stored);
  return p.is_absolute() ? p : data_dir_ / p;
}

std::string period_folder(const Date& date, const std::string& mode) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (mode == "month") {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d-%s", date.month, months[date.month - 1]);
    return buffer;
  }
  return "Q" + std::to_string((date.month - 1) / 3 + 1);
}

fs::path unique_dest(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  const std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  for (int n = 2;; ++n) {
    fs::path candidate = path.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace norvane::kefra
