#include "modules/kefra/services/import/import_service.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/settings.h"
#include "core/text/numbers.h"
#include "modules/kefra/setting_keys.h"

namespace norvane::kefra {

namespace {

constexpr const char* kUnsupported =
    "Unsupported file type. Use: .pdf, .xml, .xsig, .xlsx, .xls, .csv, .jpg, .jpeg, .png, .heic, "
    ".heif";

std::string statement_message(const BankImportStats& stats) {
  std::string message = std::to_string(stats.created) + " movements imported, " +
                        std::to_string(stats.skipped) + " duplicates skipped.";
  if (stats.repeats > 0) {
    message += " " + std::to_string(stats.repeats) +
               " identical rows kept as separate movements (marked \" (2)\", \" (3)\"...).";
  }
  if (stats.unreadable > 0) {
    message += " " + std::to_string(stats.unreadable) + " rows skipped: amount unreadable (rows ";
    for (size_t i = 0; i < stats.unreadable_rows.size() && i < 5; ++i) {
      message += (i ? ", " : "") + std::to_string(stats.unreadable_rows[i]);
    }
    message += stats.unreadable_rows.size() > 5 ? ", ...)" : ")";
  }
  return message;
}

}  // namespace

std::optional<IdRangeConflict> ImportService::id_range_conflict() const {
  const auto next =
      text::parse_whole_number(AppSetting::get_text(s_.db, setting::next_pdf_id.key_text(), ""));
  if (!next) return std::nullopt;
  auto lease = s_.db.lease();
  if (!lease->has_table("movements")) return std::nullopt;
  const auto row = lease->query_one(
      "SELECT min(pdf_number) AS low, max(pdf_number) AS high FROM movements "
      "WHERE pdf_number IS NOT NULL");
  if (!row || row->is_null("low")) return std::nullopt;
  IdRangeConflict conflict{*next, row->integer("low"), row->integer("high"), ""};
  if (conflict.next_id < conflict.min || conflict.next_id > conflict.max) return std::nullopt;
  conflict.message = "Next ID " + std::to_string(conflict.next_id) +
                     " falls inside the range of IDs already in use (" +
                     std::to_string(conflict.min) + "-" + std::to_string(conflict.max) +
                     ") \u2014 continuing may create out-of-order or eventually duplicate "
                     "invoice numbers.";
  return conflict;
}

BankFileResult ImportService::import_statement(const ReceivedFile& file,
                                               std::optional<long long> template_id) const {
  BankFileResult result;
  result.filename = file.name;
  BankImportRequest request;
  request.file = file.path;
  request.original_name = file.name;
  try {
    request.pdf_folder = s_.storage.pdf_storage_dir();
  } catch (const PdfStorageUnavailable&) {
    // not filed then; the rows still go in
  }
  request.template_id = template_id;
  request.period_mode = AppSetting::get_text(s_.db, setting::pdf_folder_period.key_text(),
                                             setting::pdf_folder_period.fallback_text());
  request.today = s_.clock.today_local();
  try {
    result.stats = import_bank_file(s_.db, s_.writer, request, s_.fs);
    const bool clean = result.stats.errors.empty() && result.stats.unreadable == 0;
    result.status = clean ? "ok" : "warning";
    result.message = statement_message(result.stats);
  } catch (const std::exception& e) {
    logger("kefra")->error("Bank upload error: {}", e.what());
    result.stats = BankImportStats{};
    result.status = "error";
    result.message = e.what();
  }
  return result;
}

UploadOutcome ImportService::upload(const UploadRequest& request) const {
  if (request.files.empty() || request.files.front().name.empty()) {
    throw InvalidInput("No files received.");
  }
  // Each file's kind is decided here, once, and travels with it.
  std::vector<const ReceivedFile*> statements, unsupported;
  std::vector<IncomingDocument> pdfs, photos;
  for (const auto& file : request.files) {
    const auto kind = document_kind_of(file.name);
    if (!kind) {
      unsupported.push_back(&file);
    } else if (*kind == DocumentKind::statement) {
      statements.push_back(&file);
    } else {
      auto& list = *kind == DocumentKind::photo ? photos : pdfs;
      list.push_back(incoming_document(*kind, file.name, file.path, request.capture_name));
    }
  }

  UploadOutcome outcome;
  const bool documents = !pdfs.empty() || !photos.empty();
  if (documents && !request.id_range_acknowledged) {
    if ((outcome.needs_acknowledgement = id_range_conflict())) return outcome;
  }

  for (const auto* file : statements) {
    outcome.results.push_back(import_statement(*file, request.template_id));
  }

  DocumentImportOptions options;
  if (request.year && *request.year >= 1900 && *request.year <= 2999) {
    options.year = std::to_string(*request.year);
  }
  if (!request.period.empty()) options.period = request.period;
  options.scan = request.scan;
  std::vector<IncomingDocument> incoming = std::move(pdfs);
  incoming.insert(incoming.end(), photos.begin(), photos.end());
  bool stored = false;
  for (auto& result : s_.documents.import(incoming, options)) {
    stored = stored || (result.movement_id && result.status != "error");
    outcome.results.push_back(std::move(result));
  }

  for (const auto* file : unsupported) {
    outcome.results.push_back(UnsupportedFileResult{file->name, kUnsupported});
  }

  if (stored && s_.count_proposals) {
    try {
      outcome.proposals_waiting = s_.count_proposals();
    } catch (const std::exception& e) {
      logger("kefra")->warn("Proposal count after import failed: {}", e.what());
    }
  }
  return outcome;
}

}  // namespace norvane::kefra
