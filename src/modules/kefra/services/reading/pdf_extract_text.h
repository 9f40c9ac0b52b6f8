#pragma once

#include <filesystem>
#include <string>

namespace norvane::kefra {

// The PDF text layer, read line by line as printed: each printed row of a page is one line
// (a label beside its value, a row of a totals table), words separated by single spaces, no
// empty lines. Every reader of a PDF's text layer goes through here, so what a supplier rule
// learnt on one document reads the same on the next. Neither function throws: a missing, corrupt or
// password-locked file reads as having no text.

// True when the first or second page has text that is not only white space. Later pages are
// never looked at, so a long scan is not read twice. Errors log "Error checking PDF
// searchability: <error>" and give false.
bool is_searchable_pdf(const std::filesystem::path& path);

// Each page's text followed by a line break, page after page; pages without text add nothing.
// An error keeps the text read up to the failing page.
std::string extract_text_from_pdf(const std::filesystem::path& path);

}  // namespace norvane::kefra
