#include "modules/kefra/services/reading/heuristic_dates.h"

#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_patterns.h"

namespace norvane::kefra {

namespace {

struct LineSpan {
  size_t start = 0;
  size_t end = 0;  // the line break, or the end of the text
};

LineSpan line_around(std::string_view text, size_t at) {
  const size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t start = before == std::string_view::npos ? 0 : before + 1;
  const size_t end = text.find('\n', at);
  return {start, end == std::string_view::npos ? text.size() : end};
}

// The next line that holds anything, after the line ending at `end`.
std::string_view next_filled_line(std::string_view text, size_t end) {
  while (end < text.size()) {
    const LineSpan next = line_around(text, end + 1);
    const std::string_view line = text.substr(next.start, next.end - next.start);
    if (!text::trim(line).empty()) return line;
    end = next.end;
  }
  return {};
}

// A label heading a column ("Invoice Date: Due Date: Reference:" over "03/20/2023 04/04/2023
// ..."): the date of the row below in the same position as the label among the date columns.
// Nullopt when the row below has no date in that position: the label then claims no date at all,
// rather than the row's first one.
std::optional<std::string> column_date(std::string_view text, LineSpan line, size_t label_start) {
  const size_t position =
      patterns::date_word().count(text.substr(line.start, label_start - line.start));
  const auto dates = patterns::any_date().find_all(next_filled_line(text, line.end));
  if (position >= dates.size()) return std::nullopt;
  return dates[position].str(1);
}

// Whether the rest of a label's line makes it a column header: no date follows it on its line and
// another label shares the line.
bool heads_a_column(std::string_view text, LineSpan line, const text::RegexMatch& label) {
  const std::string_view after = text.substr(label.end(), line.end - label.end());
  if (patterns::any_date().contains(after)) return false;
  const std::string_view whole = text.substr(line.start, line.end - line.start);
  return patterns::date_word().count(whole) > 1;
}

// The date a label gives: on its own line after it (with at most a few words between), else, as
// a column header or alone on its line, the date below it.
std::optional<std::string> date_after_label(std::string_view text, const text::RegexMatch& label) {
  const LineSpan line = line_around(text, label.start());
  const std::string_view after = text.substr(label.end(), line.end - label.end());
  if (auto date = patterns::any_date().search(after)) {
    if (date->start(1) <= 40) return std::string(text::trim(date->group(1)));
  }
  if (!text::trim(after).empty() && !heads_a_column(text, line, label)) {
    const std::string_view rest = text::trim(after);
    if (rest.find_first_not_of(":：-—") != std::string_view::npos) return std::nullopt;
  }
  return column_date(text, line, label.start());
}

}  // namespace

std::vector<std::string> find_all_dates(std::string_view text) {
  std::vector<std::string> dates;
  for (const auto& m : patterns::numeric_date().find_all(text))
    dates.push_back(m.str(1));
  return dates;
}

std::optional<std::string> find_invoice_date_raw(std::string_view text) {
  for (const auto* label : {&patterns::issue_date_label(), &patterns::plain_date_label()}) {
    for (const auto& m : label->find_all(text)) {
      if (auto date = date_after_label(text, m)) return date;
    }
  }
  if (auto first = patterns::numeric_date().search(text)) return first->str(1);
  if (auto written = patterns::any_date().search(text)) return written->str(1);
  return std::nullopt;
}

std::optional<std::string> find_due_date_raw(std::string_view text) {
  for (const auto& label : patterns::due_date_label().find_all(text)) {
    const LineSpan line = line_around(text, label.start());
    if (heads_a_column(text, line, label)) {
      if (auto date = column_date(text, line, label.start())) return date;
      continue;
    }
    if (auto range = patterns::due_date_range().search(text, label.start());
        range && range->start() == label.start()) {
      return range->str(2);
    }
    if (auto single = patterns::due_date_single().search(text, label.start());
        single && single->start() == label.start()) {
      return single->str(1);
    }
  }
  return std::nullopt;
}

}  // namespace norvane::kefra
