#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/db/database.h"
#include "core/time.h"

namespace norvane::kefra {

// The chosen invoice-PDF folder is not reachable (a disconnected drive, a deleted folder).
struct PdfStorageUnavailable : Unavailable {
  explicit PdfStorageUnavailable(std::filesystem::path chosen)
      : Unavailable("The chosen PDF folder is not reachable: " + chosen.string() +
                    ". Connect the drive or change the folder in Setup > KEFRA."),
        path(std::move(chosen)) {}
  std::filesystem::path path;
};

// Another writer holds the invoice-ID counter longer than the wait allows.
struct PdfNumberBusy : Error {
  PdfNumberBusy() : Error(Kind::busy, "Another operation is saving, try again.") {}
};

// A direct write of the invoice-ID counter would issue a number twice.
struct CounterBelowIssued : Conflict {
  explicit CounterBelowIssued(std::string message) : Conflict(std::move(message)) {}
};

// Where invoice PDFs live and how invoice IDs are handed out.
class PdfStorage {
 public:
  PdfStorage(db::Database& db, std::filesystem::path data_dir,
             std::filesystem::path default_folder = {})
      : db_(db),
        data_dir_(std::move(data_dir)),
        default_folder_(default_folder.empty() ? data_dir_ / "kefra" / "invoices"
                                               : std::move(default_folder)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& default_dir() const { return default_folder_; }
  // The folder is always the default one on installs that began with this build.
  bool is_fixed() const;
  // The folder PDFs go to, or PdfStorageUnavailable when the chosen one is unreachable (never a
  // silent fallback: PDFs would land where the user does not expect them).
  std::filesystem::path pdf_storage_dir() const;
  // The folder in use, without failing: (folder, true when the chosen one is unreachable).
  std::pair<std::filesystem::path, bool> folder_status() const;

  // No KEFRA tables and no earlier KEFRA settings: a brand-new installation.
  bool is_fresh_install() const;

  // Hands out the next invoice ID inside the caller's transaction (which keeps the write lock
  // until it commits or rolls back, so a rollback gives the number back).
  long long next_pdf_number() const;
  bool should_number(const std::string& direction) const;
  // Refuses a direct write of the counter that would issue a number twice.
  void check_counter_write(long long new_value, std::optional<long long> current) const;

  // A path inside the data directory is recorded relative to it with forward slashes, any other
  // path absolute, so that a moved data directory keeps its links.
  std::string to_portable(const std::filesystem::path& path) const;
  std::filesystem::path from_portable(const std::string& stored) const;

 private:
  db::Database& db_;
  std::filesystem::path data_dir_;
  std::filesystem::path default_folder_;
};

// The subfolder of a date: "Q1".."Q4" in quarter mode, "01-Jan".."12-Dec" in month mode.
std::string period_folder(const Date& date, const std::string& mode);
// A path that does not exist yet: the path itself, else "<stem> (n)<ext>" from n = 2.
std::filesystem::path unique_dest(const std::filesystem::path& path);

}  // namespace norvane::kefra
