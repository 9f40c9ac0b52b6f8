#include "modules/kefra/routes/import_routes.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/settings.h"
#include "core/text/numbers.h"
#include "modules/kefra/services/bank/bank_import.h"
#include "modules/kefra/services/ocr/image_formats.h"
#include "modules/kefra/services/reading/einvoice_reader.h"
#include "modules/kefra/setting_keys.h"

namespace norvane::kefra {

namespace {

constexpr const char* kUnsupported =
    "Unsupported file type. Use: .pdf, .xml, .xsig, .xlsx, .xls, .csv, .jpg, .jpeg, .png, .heic, "
    ".heif";

enum class FileKind { bank, pdf, image, unsupported };

FileKind kind_of(const std::string& name) {
  const std::string extension = lower_extension(name);
  if (extension == ".xlsx" || extension == ".xls" || extension == ".csv") return FileKind::bank;
  // Structured e-invoices (Facturae, UBL) go the documents' way and are read from their XML.
  if (extension == ".pdf" || is_einvoice_xml_name(name)) return FileKind::pdf;
  if (is_image(name)) return FileKind::image;
  return FileKind::unsupported;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

nlohmann::ordered_json to_json(const DocumentImportResult& r) {
  nlohmann::ordered_json j;
  j["original_name"] = r.original_name;
  j["type"] = "pdf";
  j["status"] = r.status;
  j["pdf_number"] = r.pdf_number ? nlohmann::ordered_json(*r.pdf_number) : nullptr;
  j["filename"] = r.filename;
  j["movement_id"] = r.movement_id ? nlohmann::ordered_json(*r.movement_id) : nullptr;
  j["total_amount"] =
      r.total_amount ? nlohmann::ordered_json(r.total_amount->to_string()) : nullptr;
  j["company"] = optional_json(r.company);
  j["stored_at"] = r.stored_at;
  j["direction"] = r.direction;
  j["original_format"] = r.original_format;
  j["amount_anomaly"] = optional_json(r.amount_anomaly);
  if (r.ocr_applied) j["ocr_applied"] = true;
  if (r.status == "not_searchable") {
    j["ocr_reason"] = optional_json(r.ocr_reason);
    j["ocr_message"] = optional_json(r.ocr_message);
  }
  if (r.status == "error") j["message"] = r.message;
  return j;
}

// The next ID falls among IDs already issued: numbering would go out of order and, once it
// reaches them, collide. The user is asked before anything is stored.
std::optional<nlohmann::ordered_json> id_range_conflict(db::Database& db) {
  const auto next = text::parse_whole_number(AppSetting::get_text(db, "next_pdf_id", ""));
  if (!next) return std::nullopt;
  auto lease = db.lease();
  if (!lease->has_table("movements")) return std::nullopt;
  const auto row = lease->query_one(
      "SELECT min(pdf_number) AS low, max(pdf_number) AS high FROM movements "
      "WHERE pdf_number IS NOT NULL");
  if (!row || row->is_null("low")) return std::nullopt;
  const long long low = row->integer("low");
  const long long high = row->integer("high");
  if (*next < low || *next > high) return std::nullopt;
  nlohmann::ordered_json conflict;
  conflict["next_id"] = *next;
  conflict["min"] = low;
  conflict["max"] = high;
  conflict["message"] = "Next ID " + std::to_string(*next) +
                        " falls inside the range of IDs already in use (" + std::to_string(low) +
                        "-" + std::to_string(high) +
                        ") \u2014 continuing may create out-of-order or eventually duplicate "
                        "invoice numbers.";
  return conflict;
}

bool flag(const web::Request& request, const char* name) {
  return setting_text_is_true(request.param_or(name, ""));
}

nlohmann::ordered_json bank_result(const std::string& filename, const BankImportStats& stats) {
  nlohmann::ordered_json result;
  result["filename"] = filename;
  result["type"] = "bank";
  const bool clean = stats.errors.empty() && stats.unreadable == 0;
  result["status"] = clean ? "ok" : "warning";
  result["created"] = stats.created;
  result["skipped"] = stats.skipped;
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (size_t i = 0; i < stats.errors.size() && i < 5; ++i)
    errors.push_back(stats.errors[i]);
  result["errors"] = errors;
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
  result["message"] = message;
  result["repeats"] = stats.repeats;
  // Which layout was used, so a wrong guess is visible: a saved format, or the column names.
  result["template"] =
      stats.template_name ? nlohmann::ordered_json(*stats.template_name) : nlohmann::ordered_json();
  if (stats.archived_to) result["archived_to"] = stats.archived_to->string();
  return result;
}

}  // namespace

web::RouteGroup import_routes(ModuleContext& context, const ImportServices& services) {
  web::RouteGroup group("kefra.data_import", "/import");
  db::Database& db = context.core.database();
  web::App& app = context.app;

  group.get("/", "index", [&app](web::Request&) {
    return web::Response::redirect(app.url_for("kefra.dashboard.index"));
  });

  group.get("/pdf-id-check", "pdf_id_check", [&db](web::Request&) {
    nlohmann::ordered_json answer;
    const auto conflict = id_range_conflict(db);
    answer["conflict"] = conflict ? *conflict : nlohmann::ordered_json();
    return web::Response::json_ordered(answer);
  });

  group.get("/bank-stats", "bank_stats", [&db](web::Request&) {
    nlohmann::ordered_json answer;
    auto lease = db.lease();
    const auto count = [&](const std::string& where) {
      return lease->scalar("SELECT count(*) FROM movements WHERE " + where).as_int();
    };
    answer["bank_count"] = count("has_bank_row");
    answer["bank_unfused"] =
        count("has_bank_row AND NOT has_pdf AND fusion_status IN ('unfused', 'no_candidate')");
    answer["bank_fused"] = count("has_bank_row AND has_pdf");
    answer["missing_pdf"] =
        count("has_bank_row AND NOT has_pdf AND NOT coalesce(manually_excluded, FALSE)");
    return web::Response::json_ordered(answer);
  });

  // The services live as long as the module; `services` itself is the caller's temporary.
  const DocumentImporter& importer = services.documents;
  const std::function<size_t()> count_proposals = services.count_proposals;
  const MovementWriter& writer = services.writer;
  const PdfStorage& storage = services.storage;
  const Clock* clock = context.core.clock;
  group.post_files(
      "/upload", "upload",
      [&db, &importer, &writer, &storage, clock, count_proposals](web::Request& request) {
        if (request.files.empty() || request.files.front().filename().empty()) {
          throw InvalidInput("No files received.");
        }
        std::vector<const web::UploadedFile*> bank, pdfs, images, unsupported;
        for (const auto& file : request.files) {
          switch (kind_of(file.filename())) {
            case FileKind::bank:
              bank.push_back(&file);
              break;
            case FileKind::pdf:
              pdfs.push_back(&file);
              break;
            case FileKind::image:
              images.push_back(&file);
              break;
            case FileKind::unsupported:
              unsupported.push_back(&file);
              break;
          }
        }
        const bool documents = !pdfs.empty() || !images.empty();
        if (documents && !flag(request, "pdf_id_ack")) {
          if (auto conflict = id_range_conflict(db)) {
            nlohmann::ordered_json answer;
            answer["ok"] = false;
            answer["needs_ack"] = "pdf_id_range";
            for (const auto& [key, value] : conflict->items())
              answer[key] = value;
            return web::Response::json_ordered(answer, 409);
          }
        }

        nlohmann::ordered_json results = nlohmann::ordered_json::array();
        const auto template_id = text::parse_whole_number(request.param_or("template_id", ""));
        for (const auto* file : bank) {
          BankImportRequest bank_request;
          bank_request.file = file->path();
          bank_request.original_name = file->filename();
          try {
            bank_request.pdf_folder = storage.pdf_storage_dir();
          } catch (const PdfStorageUnavailable&) {
            // not filed then; the rows still go in
          }
          bank_request.template_id = template_id;
          bank_request.period_mode =
              AppSetting::get_text(db, setting::pdf_folder_period.key_text(),
                                   setting::pdf_folder_period.fallback_text());
          bank_request.today = clock->today_local();
          try {
            results.push_back(
                bank_result(file->filename(), import_bank_file(db, writer, bank_request)));
          } catch (const std::exception& e) {
            logger("kefra")->error("Bank upload error: {}", e.what());
            auto result = bank_result(file->filename(), BankImportStats{});
            result["status"] = "error";
            result["message"] = e.what();
            results.push_back(result);
          }
        }
        DocumentImportOptions options;
        const auto year = text::parse_whole_number(request.param_or("pdf_year", ""));
        if (year && *year >= 1900 && *year <= 2999) options.year = std::to_string(*year);
        std::string bucket = request.param_or("pdf_bucket", "");
        if (bucket.empty()) bucket = request.param_or("pdf_quarter", "");
        if (!bucket.empty()) options.period = bucket;
        options.scan = flag(request, "scan");
        options.capture_name = request.param_or("capture_name", "");
        std::vector<IncomingDocument> incoming;
        for (const auto* list : {&pdfs, &images}) {
          for (const auto* file : *list)
            incoming.push_back({file->filename(), file->path()});
        }
        bool stored = false;
        for (const auto& result : importer.import(incoming, options)) {
          stored = stored || (result.movement_id && result.status != "error");
          results.push_back(to_json(result));
        }
        for (const auto* file : unsupported) {
          nlohmann::ordered_json result;
          result["filename"] = file->filename();
          result["status"] = "error";
          result["message"] = kUnsupported;
          results.push_back(result);
        }
        nlohmann::ordered_json answer;
        answer["results"] = results;
        size_t proposals = 0;
        if (stored && count_proposals) {
          try {
            proposals = count_proposals();
          } catch (const std::exception& e) {
            logger("kefra")->warn("Proposal count after import failed: {}", e.what());
          }
        }
        answer["proposals_waiting"] = proposals;
        return web::Response::json_ordered(answer);
      });
  return group;
}

}  // namespace norvane::kefra
