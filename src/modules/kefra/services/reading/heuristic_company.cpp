/*
 * Finds the issuing company's name in invoice text, either from a short hint or from a list of
 * known names. The hint is scored against each line and the name is cut out of the best one. Known
 * names are first looked for verbatim, and only if none occurs are they scored line by line. Both
 * sides are upper-cased for comparison, while the returned name keeps the spelling of the text or
 * of the list.
 */
#include "modules/kefra/services/reading/heuristic_company.h"

#include "core/text/fuzz.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_patterns.h"
#include "modules/kefra/services/reading/heuristic_text.h"

namespace norvane::kefra {

namespace {

constexpr double kHintMinimumScore = 40;
// Counts towards the minimum too: a line scoring 38 with a legal suffix reaches 40 and is
// accepted.
constexpr double kSuffixBonus = 2;
constexpr double kKnownMinimumScore = 85;

std::string strip_leading_numbers(std::string_view s) {
  // Drops everything up to the end of the match, so the pattern must match only at the start.
  if (auto m = patterns::leading_number_run().search(s)) return std::string(s.substr(m->end()));
  return std::string(s);
}

// The company name inside the best-scoring line.
std::string cut_name(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  auto suffixes = patterns::legal_suffix().find_all(trimmed);
  if (!suffixes.empty()) {
    const std::string name =
        strip_leading_numbers(text::trim(trimmed.substr(0, suffixes.back().end())));
    // A name this short falls through to the whole line, without the cut at the suffix.
    if (text::code_point_count(name) >= 3) return name;
  }
  std::string name = strip_leading_numbers(trimmed);
  // Erases from the amount to the end of the line. If too little is left, the trimmed line is
  // returned unchanged.
  if (auto amount = patterns::trailing_eu_amount().search(name)) name.erase(amount->start());
  if (text::code_point_count(name) >= 3) return name;
  return std::string(trimmed);
}

}  // namespace

std::optional<CompanyMatch> fuzzy_match_company_in_text(std::string_view hint,
                                                        std::string_view text) {
  const std::string_view trimmed_hint = text::trim(hint);
  if (text.empty() || text::code_point_count(trimmed_hint) < 2) return std::nullopt;

  const fuzz::CachedQuery query(text::to_upper(trimmed_hint));
  double best_score = -1;
  std::string_view best_line;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = text::trim(raw);
    const size_t length = text::code_point_count(line);
    // Lengths are in code points, so an accented letter does not count as two.
    if (length < 3 || length > 200) continue;
    double score = query.partial_ratio(text::to_upper(line));
    if (patterns::legal_suffix().contains(line)) score += kSuffixBonus;
    if (score > best_score) {
      best_score = score;
      best_line = line;
    }
  }
  if (best_score < kHintMinimumScore) return std::nullopt;
  return CompanyMatch{cut_name(best_line), confidence_from_score(best_score)};
}

std::optional<CompanyMatch> match_known_company(std::string_view text,
                                                const std::vector<std::string>& known_names) {
  if (text.empty() || known_names.empty()) return std::nullopt;

  const std::string upper_text = text::to_upper(text);
  std::optional<std::string_view> longest;
  size_t longest_length = 0;
  for (const auto& raw : known_names) {
    const std::string_view name = text::trim(raw);
    if (name.empty()) continue;
    if (upper_text.find(text::to_upper(name)) == std::string::npos) continue;
    const size_t length = text::code_point_count(name);
    // Between names of equal length the earlier one in the list stays.
    if (!longest || length > longest_length) {
      longest = name;
      longest_length = length;
    }
  }
  if (longest) return CompanyMatch{std::string(*longest), 0.95};

  // Upper-cased once here because every remaining name is compared with every line.
  std::vector<std::string> upper_lines;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = text::trim(raw);
    if (!line.empty()) upper_lines.push_back(text::to_upper(line));
  }
  double best_score = -1;
  std::string_view best_name;
  for (const auto& raw : known_names) {
    const std::string_view name = text::trim(raw);
    // Shorter names can match only by containment, above.
    if (text::code_point_count(name) < 3) continue;
    const fuzz::CachedQuery query(text::to_upper(name));
    for (const auto& line : upper_lines) {
      const double score = query.WRatio(line);
      if (score > best_score) {
        best_score = score;
        best_name = name;
      }
    }
  }
  // The score is still -1 when no name or line qualified, so that case ends here too.
  if (best_score < kKnownMinimumScore) return std::nullopt;
  return CompanyMatch{std::string(best_name), confidence_from_score(best_score)};
}

}  // namespace norvane::kefra
