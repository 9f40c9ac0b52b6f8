#include "modules/kefra/routes/ocr_language_routes.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "modules/kefra/services/ocr/ocr_language_codes.h"
#include "modules/kefra/services/ocr/ocr_language_setting.h"
#include "modules/kefra/services/ocr/tessdata_languages.h"

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoTessdataFolder = "Tessdata directory not found.";

std::string trimmed_lower(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string out = text.substr(first, last - first + 1);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A JSON field read as text; absent or null is empty, anything else that is not text is
// nullopt.
std::optional<std::string> text_field(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || body[key].is_null()) return std::string();
  if (!body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

nlohmann::ordered_json tool_json(const ToolLocation& tool) {
  nlohmann::ordered_json j;
  j["available"] = tool.available;
  j["source"] = tool.source;
  j["path"] = tool.path;
  return j;
}

nlohmann::ordered_json common_languages_json() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& language : common_ocr_languages()) {
    nlohmann::ordered_json entry;
    entry["code"] = language.code;
    entry["display"] = language.display;
    list.push_back(std::move(entry));
  }
  return list;
}

web::Response result_response(const nlohmann::json& result) {
  return web::Response::json(result, result.value("ok", false) ? 200 : 400);
}

web::Response no_folder_response() {
  return web::Response::json({{"ok", false}, {"error", kNoTessdataFolder}}, 400);
}

}  // namespace

void add_ocr_language_routes(web::RouteGroup& group, OcrLanguageRoutesSetup setup) {
  if (!setup.tessdata_dir) {
    setup.tessdata_dir = [cmd = setup.tesseract.path] { return find_tessdata_dir(cmd); };
  }
  auto shared = std::make_shared<const OcrLanguageRoutesSetup>(std::move(setup));

  group.get("/api/ocr-languages", "ocr_languages", [shared](web::Request&) {
    const auto folder = shared->tessdata_dir();
    nlohmann::ordered_json j;
    j["tessdata_dir"] = folder ? folder->string() : std::string();
    const auto installed =
        folder ? list_installed_languages(*folder) : std::vector<InstalledLanguage>{};
    j["installed"] = nlohmann::ordered_json::array();
    for (const auto& language : installed) {
      nlohmann::ordered_json entry;
      entry["code"] = language.code;
      entry["display"] = language.display;
      entry["size_kb"] = language.size_kb;
      j["installed"].push_back(std::move(entry));
    }
    j["common"] = common_languages_json();
    j["active"] = active_ocr_language(*shared->db, shared->configured_language);
    j["tesseract"] = tool_json(shared->tesseract);
    j["poppler"] = tool_json(shared->poppler);
    return web::Response::json_ordered(j);
  });

  group.post("/api/ocr-languages", "install_ocr_language", [shared](web::Request& request) {
    const auto folder = shared->tessdata_dir();
    if (!folder) return no_folder_response();
    const std::string code = trimmed_lower(text_field(request.json(), "lang").value_or(""));
    return result_response(install_language(*folder, code, get_tessdata_base_url(shared->db),
                                            shared->download_limits));
  });

  group.del("/api/ocr-languages/<lang>", "remove_ocr_language", [shared](web::Request& request) {
    const auto folder = shared->tessdata_dir();
    if (!folder) return no_folder_response();
    return result_response(remove_language(*folder, trimmed_lower(request.path_param("lang"))));
  });

  group.put("/api/ocr-language-active", "set_ocr_language", [shared](web::Request& request) {
    const auto value = text_field(request.json(), "value");
    const auto update =
        value ? store_active_ocr_language(*shared->db, *value, shared->configured_language)
              : ActiveLanguageUpdate{false, "", kInvalidLanguageCombination};
    if (!update.ok) return web::Response::json({{"ok", false}, {"error", update.error}}, 400);
    return web::Response::json({{"ok", true}, {"active", update.active}});
  });
}

}  // namespace norvane::kefra
