#include "modules/kefra/routes/bank_template_routes.h"

#include "modules/kefra/services/bank/bank_layout.h"
#include "modules/kefra/services/ocr/image_formats.h"

namespace norvane::kefra {

namespace {

constexpr size_t kPreviewRows = 15;

nlohmann::ordered_json answer_with(const BankTemplate& bank_template) {
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  answer["template"] = bank_template.to_json();
  return answer;
}

}  // namespace

web::RouteGroup bank_template_routes(const BankTemplates& templates) {
  web::RouteGroup group("kefra.bank_templates", "/api/bank-templates");

  group.get("", "list", [&templates](web::Request&) {
    nlohmann::ordered_json answer;
    answer["templates"] = nlohmann::ordered_json::array();
    for (const auto& bank_template : templates.list())
      answer["templates"].push_back(bank_template.to_json());
    answer["fields"] = mappable_bank_fields_json();
    return web::Response::json_ordered(answer);
  });

  group.post_files("/detect", "detect", [](web::Request& request) {
    const web::UploadedFile* file = nullptr;
    for (const auto& part : request.files) {
      if (part.field() == "file") file = &part;
    }
    if (!file || file->filename().empty()) throw InvalidInput("No file uploaded.");
    const std::string extension = lower_extension(file->filename());
    if (extension != ".xlsx" && extension != ".xls" && extension != ".csv") {
      throw InvalidInput("Supported formats: .xlsx, .xls, .csv");
    }
    TextTable table;
    try {
      table = read_statement(file->path(), file->filename());
    } catch (const std::exception& e) {
      throw OperationFailed(e.what());
    }
    nlohmann::ordered_json answer;
    answer["filename"] = file->filename();
    size_t columns = 0;
    nlohmann::ordered_json preview = nlohmann::ordered_json::array();
    for (size_t row = 0; row < table.size() && row < kPreviewRows; ++row) {
      columns = std::max(columns, table[row].size());
      preview.push_back({{"row_index", row}, {"cells", table[row]}});
    }
    answer["num_columns"] = columns;
    answer["preview"] = preview;
    answer["fields"] = mappable_bank_fields_json();
    return web::Response::json_ordered(answer);
  });

  group.post("", "create", [&templates](web::Request& request) {
    return web::Response::json_ordered(answer_with(templates.create(request.json())), 201);
  });
  group.put("/<int:id>", "update", [&templates](web::Request& request) {
    return web::Response::json_ordered(
        answer_with(templates.update(request.path_int("id"), request.json())));
  });
  group.del("/<int:id>", "delete", [&templates](web::Request& request) {
    templates.remove(request.path_int("id"));
    return web::Response::json({{"ok", true}});
  });
  group.post("/<int:id>/set-default", "set_default", [&templates](web::Request& request) {
    return web::Response::json_ordered(answer_with(templates.set_default(request.path_int("id"))));
  });
  return group;
}

}  // namespace norvane::kefra
