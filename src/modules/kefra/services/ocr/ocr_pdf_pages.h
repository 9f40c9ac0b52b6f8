#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace norvane::kefra {

// Page count of a PDF file or of PDF bytes; 0 when the document cannot be read.
int count_pdf_pages(const std::filesystem::path& path);
int count_pdf_pages_in_memory(const std::string& bytes);

// One document holding the first page of each input in order, written to `output` (replacing
// it). Throws std::exception when an input cannot be read or has no page.
void merge_first_pages(const std::vector<std::filesystem::path>& inputs,
                       const std::filesystem::path& output);

}  // namespace norvane::kefra
