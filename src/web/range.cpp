#include "web/range.h"

#include <charconv>
#include <optional>
#include <vector>

namespace norvane::web {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  RangeAnswer whole;
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() <= kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return whole;
  }
  header.remove_prefix(kUnit.size());

  size_t ranges = 0;
  size_t satisfiable = 0;
  RangeAnswer part;
  part.kind = RangeAnswer::Kind::part;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view spec = trim(header.substr(0, comma));
    if (!spec.empty()) {
      ++ranges;
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return whole;
      const std::string_view from = trim(spec.substr(0, dash));
      const std::string_view to = trim(spec.substr(dash + 1));
      if (from.empty()) {
        // "-n": the last n bytes.
        const auto suffix = number(to);
        if (!suffix) return whole;
        if (*suffix > 0 && size > 0) {
          ++satisfiable;
          part.length = std::min(*suffix, size);
          part.first = size - part.length;
        }
      } else {
        const auto first = number(from);
        const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
        if (!first || !last || *last < *first) return whole;
        if (*first < size) {
          ++satisfiable;
          part.first = *first;
          part.length = std::min(*last, size - 1) - *first + 1;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges == 0) return whole;
  if (satisfiable == 0) return {RangeAnswer::Kind::unsatisfiable, 0, 0};
  if (ranges > 1) return whole;
  return part;
}

}  // namespace norvane::web
