#include "modules/kefra/services/reading/heuristic_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/text/unicode.h"

namespace norvane::kefra {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    size_t break_length = 0;
    const unsigned char c = byte(i);
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E)) {
      break_length = 1;
    } else if (c == '\r') {
      break_length = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85) {
      break_length = 2;  // NEL
    } else if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 &&
               (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      break_length = 3;  // line and paragraph separators
    }
    if (break_length == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(begin, i - begin));
    i += break_length;
    begin = i;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

std::string quote_for_log(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

double confidence_from_score(double score) {
  if (!(score > 0)) return 0.0;
  if (score > 100) score = 100;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", score / 100.0);
  return std::strtod(buffer, nullptr);
}

}  // namespace norvane::kefra
