#include "modules/kefra/cli/extract_command.h"

#include <filesystem>

namespace norvane::kefra {

int run_extract_command(const std::vector<std::string>& files, bool with_text, std::ostream& out,
                        const ExtractionContext& context) {
  int status = 0;
  for (const auto& file : files) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) status = 1;
    nlohmann::ordered_json result = extract_invoice(file, context);
    if (!with_text) result.erase("raw_text");
    out << result.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }
  out.flush();
  return status;
}

}  // namespace norvane::kefra
