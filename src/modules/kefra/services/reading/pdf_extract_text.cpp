#include "modules/kefra/services/reading/pdf_extract_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_text.h"

namespace norvane::kefra {

namespace {

// Poppler reports every malformed object of a damaged PDF on stderr; the outcome already tells
// the user what matters, so its chatter goes to the debug log instead.
void quiet_poppler_message(const std::string& message, void*) {
  logger("kefra.pdf")->debug("poppler: {}", message);
}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet_poppler_message, nullptr); });
}

std::unique_ptr<poppler::document> open_document(const std::filesystem::path& path) {
  silence_poppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) throw std::runtime_error("could not open " + path.string());
  if (document->is_locked()) throw std::runtime_error("password-protected PDF: " + path.string());
  return document;
}

// Poppler's physical layout keeps each printed line together (a label and its value, a row of a
// totals table), which is what the field rules read; it pads columns with runs of spaces and
// separates blocks with empty lines. Those are layout, not text: every run of spaces becomes one
// space, lines are trimmed, and empty lines and page breaks are dropped: the lines of one printed
// row each, words separated by single spaces, joined by line breaks without a final one.
std::string tidy_layout_text(std::string_view layout) {
  std::string out;
  out.reserve(layout.size() / 2);
  for (std::string_view line : split_lines(layout)) {
    std::string tidy;
    bool pending_space = false;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\f') {
        pending_space = !tidy.empty();
        continue;
      }
      if (pending_space) tidy.push_back(' ');
      pending_space = false;
      tidy.push_back(c);
    }
    if (tidy.empty()) continue;
    if (!out.empty()) out += '\n';
    out += tidy;
  }
  return out;
}

std::string page_text(const poppler::document& document, int index) {
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) throw std::runtime_error("could not read page " + std::to_string(index + 1));
  const poppler::byte_array bytes =
      page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
  return tidy_layout_text(std::string_view(bytes.data(), bytes.size()));
}

bool blank(const std::string& text) {
  return text::trim(text).empty();
}

}  // namespace

bool is_searchable_pdf(const std::filesystem::path& path) {
  try {
    const auto document = open_document(path);
    const int pages = std::min(document->pages(), 2);
    for (int i = 0; i < pages; ++i) {
      if (!blank(page_text(*document, i))) return true;
    }
    return false;
  } catch (const std::exception& e) {
    logger("kefra.extract")->warn("Error checking PDF searchability: {}", e.what());
    return false;
  }
}

std::string extract_text_from_pdf(const std::filesystem::path& path) {
  std::string text;
  try {
    const auto document = open_document(path);
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
      std::string page = page_text(*document, i);
      if (blank(page)) continue;
      text += page;
      text += '\n';
    }
  } catch (const std::exception& e) {
    logger("kefra.extract")->warn("Error extracting PDF text: {}", e.what());
  }
  return text;
}

}  // namespace norvane::kefra
