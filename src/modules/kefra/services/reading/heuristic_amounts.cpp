/*
 * Reads the total, base, VAT, surcharge and withholding of an invoice from its plain text. The
 * total comes from a chain of rules that stops at the first one giving a value above zero. The
 * other amounts come from label patterns: each match is paired with the figure right after it, and
 * the lines are then added up per rate or reduced to one figure. Two further readers recover base
 * and VAT from a row whose figures add up to a total already known. The row in a total is a view
 * into the text passed in, so that text must outlive it.
 */
#include "modules/kefra/services/reading/heuristic_amounts.h"

#include <algorithm>
#include <map>
#include <string>

#include "modules/kefra/services/reading/amount_parse.h"
#include "modules/kefra/services/reading/heuristic_numbers.h"
#include "modules/kefra/services/reading/heuristic_patterns.h"
#include "modules/kefra/services/reading/heuristic_text.h"

namespace norvane::kefra {

namespace {

const Decimal kZero = Decimal::from_cents(0);

bool positive(const std::optional<Decimal>& value) {
  return value && *value > kZero;
}

std::optional<TotalAmount> total(const std::optional<Decimal>& value, double confidence, int rule,
                                 std::string_view row = {}) {
  // An absent, zero or negative value becomes no result here, which makes find_total_amount go on
  // to its next rule.
  if (!positive(value)) return std::nullopt;
  return TotalAmount{*value, confidence, rule, row};
}

// The line of `text` that holds byte `at`.
std::string_view line_at(std::string_view text, size_t at) {
  // At 0 the search is skipped, because at - 1 would wrap around. When `at` is itself a line
  // break, the line it ends is returned: in "ab\ncd", 2 gives "ab".
  const size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t start = before == std::string_view::npos ? 0 : before + 1;
  const size_t end = text.find('\n', at);
  return text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
}

std::string_view rest_of_line(std::string_view text, size_t from) {
  const size_t end = text.find('\n', from);
  return text.substr(from, (end == std::string_view::npos ? text.size() : end) - from);
}

bool is_figure_row(std::string_view line) {
  return !amount_tokens(line).empty() && patterns::figure_row().contains(line);
}

// A label's figure: the one that starts right where the label match ends. When the rest of the
// line holds nothing but figures (a totals row), the last of them.
struct LabelledFigure {
  Decimal value;
  std::string_view row;
};

std::optional<LabelledFigure> figure_after(std::string_view text, const text::RegexMatch& m) {
  const std::string_view rest = rest_of_line(text, m.end());
  const auto tokens = amount_tokens(rest);
  // The label pattern has to consume everything up to the figure. If other text stands between
  // them, the label counts as having no readable figure.
  if (tokens.empty() || tokens.front().start != 0) return std::nullopt;
  const Decimal value =
      patterns::figure_row().contains(rest) ? tokens.back().value : tokens.front().value;
  // The whole line is kept, not just the part after the label, so that base_and_vat_from_row sees
  // all its figures.
  return LabelledFigure{value, line_at(text, m.end())};
}

// Every labelled figure of a label pattern, with the rate the label names (empty when none).
struct RatedFigure {
  std::string rate;
  std::optional<Decimal> value;  // nullopt: the label line's figure cannot be read
};

std::vector<RatedFigure> labelled_figures(const text::Regex& label, std::string_view text) {
  std::vector<RatedFigure> out;
  for (const auto& m : label.find_all(text)) {
    std::string rate = m.str(1);
    // A decimal comma becomes a point so that "5,2" and "5.2" are the same key in per_rate_amount.
    std::replace(rate.begin(), rate.end(), ',', '.');
    auto figure = figure_after(text, m);
    // An unreadable line is still listed, which lets find_vat_lines tell a label without a figure
    // from no label at all.
    out.push_back({rate, figure ? std::optional(figure->value) : std::nullopt});
  }
  return out;
}

// The amount of label lines that may repeat per rate: added up when every readable line names a
// rate and they name different rates; otherwise the first readable one.
std::optional<Decimal> per_rate_amount(const std::vector<RatedFigure>& lines) {
  std::map<std::string, Decimal> by_rate;
  std::optional<Decimal> first;
  bool all_rated = true;
  for (const auto& line : lines) {
    if (!line.value) continue;
    if (!first) first = line.value;
    if (line.rate.empty()) all_rated = false;
    // The first value of a rate is kept, so a repeated line is not counted twice: 21 with 210, 10
    // with 50 and 21 with 210 again give 260.
    by_rate.try_emplace(line.rate, *line.value);
  }
  if (!first || !all_rated || by_rate.size() < 2) return first;
  Decimal sum = kZero;
  for (const auto& [rate, value] : by_rate)
    sum += value;
  return sum;
}

std::optional<TotalAmount> first_labelled_total(const text::Regex& label, std::string_view text) {
  for (const auto& m : label.find_all(text)) {
    // The first label with a readable figure decides. If that figure is zero, later matches of the
    // same pattern are not tried.
    if (auto figure = figure_after(text, m)) return total(figure->value, 0.9, 1, figure->row);
  }
  return std::nullopt;
}

std::optional<TotalAmount> rule_label_line(std::string_view text) {
  if (auto strong = first_labelled_total(patterns::total_label_strong(), text)) return strong;
  return first_labelled_total(patterns::total_label_plain(), text);
}

// A header of a totals table that names no total label: it ends in a total column and also names
// the base and the VAT, but no column of a line-item table.
bool is_totals_header(std::string_view line) {
  return patterns::totals_header_end().contains(line) && patterns::tax_word().contains(line) &&
         patterns::base_word().contains(line) && !patterns::item_word().contains(line);
}

// The last figure under a totals header: in the row right under it, or in the last of the rows
// of figures that follow it (per-rate rows end in the sum row).
std::optional<TotalAmount> total_under_header(const std::vector<std::string_view>& lines,
                                              size_t header) {
  // The row right under the header needs only one figure and may hold words too; the rows after it
  // must pass is_figure_row, and the first that does not ends the table.
  if (header + 1 >= lines.size() || amount_tokens(lines[header + 1]).empty()) return std::nullopt;
  size_t row = header + 1;
  while (row + 1 < lines.size() && is_figure_row(lines[row + 1]))
    ++row;
  const auto tokens = amount_tokens(lines[row]);
  if (tokens.empty()) return std::nullopt;
  return total(tokens.back().value, 0.85, 2, lines[row]);
}

std::optional<TotalAmount> rule_table_header(std::string_view text) {
  const auto lines = split_lines(text);
  std::optional<size_t> header;
  if (auto m = patterns::total_table_header().search(text)) {
    // The capture is the line under the header.
    const char* row = text.data() + m->start(1);
    // Lines are matched to the capture by address, which works only while split_lines returns
    // views into this same text and the capture starts at the beginning of a line. Without a match
    // the scan below takes over.
    for (size_t i = 1; i < lines.size() && !header; ++i) {
      if (lines[i].data() == row) header = i - 1;
    }
  }
  if (!header) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (is_totals_header(lines[i])) {
        header = i;
        break;
      }
    }
  }
  if (!header) return std::nullopt;
  return total_under_header(lines, *header);
}

std::optional<TotalAmount> rule_euro_marked(std::string_view text) {
  std::optional<AmountToken> last;
  for (const auto& token : amount_tokens(text)) {
    if (token.start > 0 && text[token.start - 1] == '(') continue;
    if (patterns::euro_marker_after().contains(text.substr(token.end))) last = token;
  }
  if (!last) return std::nullopt;
  return total(last->value, 0.75, 3, line_at(text, last->start));
}

std::optional<TotalAmount> rule_any_format(std::string_view text) {
  auto matches = patterns::total_any_format().find_all(text);
  if (matches.empty()) return std::nullopt;
  return total(parse_amount(matches.back().group(1)), 0.85, 4,
               line_at(text, matches.back().start(1)));
}

// Number of integer digits of a figure's value.
size_t integer_digit_count(Decimal value) {
  // Counts digits of the value, not of its written form: 0.99 gives "0", one digit, and 1234567.00
  // gives seven.
  return std::to_string(value.abs().cents() / 100).size();
}

std::optional<TotalAmount> rule_largest(std::string_view text) {
  const char mark = decimal_mark_of(text) == DecimalMark::kComma ? ',' : '.';
  std::optional<Decimal> largest;
  for (const auto& token : amount_tokens(text)) {
    // Relies on tokens ending in a mark and two decimals: "12,50" ends at 5 and its mark is at 2.
    if (text[token.end - 3] != mark) continue;
    if (integer_digit_count(token.value) >= 7) continue;
    if (!positive(token.value)) continue;
    if (!largest || token.value > *largest) largest = token.value;
  }
  // No row is passed, so this total offers base_and_vat_from_row nothing to read.
  return total(largest, 0.4, 5);
}

}  // namespace

std::optional<TotalAmount> find_total_amount(std::string_view text) {
  // Order decides, not confidence: a euro-marked figure (0.75) is taken before rule_any_format
  // (0.85) is tried.
  for (auto rule :
       {rule_label_line, rule_table_header, rule_euro_marked, rule_any_format, rule_largest}) {
    if (auto found = rule(text)) return found;
  }
  return std::nullopt;
}

std::vector<Decimal> labelled_totals(std::string_view text) {
  std::vector<Decimal> out;
  // All strong labels come before the plain ones, whatever their place in the text. check_amounts
  // takes the first candidate that fits, so this order matters.
  for (const auto* label : {&patterns::total_label_strong(), &patterns::total_label_plain()}) {
    for (const auto& m : label->find_all(text)) {
      if (auto figure = figure_after(text, m); figure && positive(figure->value)) {
        out.push_back(figure->value);
      }
    }
  }
  return out;
}

std::optional<Decimal> find_base_amount(std::string_view text) {
  if (auto taxable = per_rate_amount(labelled_figures(patterns::base_label_taxable(), text));
      positive(taxable)) {
    return taxable;
  }
  const auto subtotals = labelled_figures(patterns::base_label_subtotal(), text);
  // Walks backwards past unreadable and zero subtotals to the last one above zero.
  for (auto it = subtotals.rbegin(); it != subtotals.rend(); ++it) {
    if (positive(it->value)) return it->value;
  }
  return std::nullopt;
}

VatLines find_vat_lines(std::string_view text) {
  for (const auto* label : {&patterns::vat_label_total(), &patterns::vat_label_rate()}) {
    const auto lines = labelled_figures(*label, text);
    if (lines.empty()) continue;
    // One total-VAT label is enough to leave the rate lines unread, even when its own figure is
    // unreadable.
    return VatLines{true, per_rate_amount(lines)};
  }
  return {};
}

std::optional<Decimal> find_vat_amount(std::string_view text, const std::optional<Decimal>& total,
                                       const std::optional<Decimal>& base,
                                       const std::optional<Decimal>& withholding,
                                       const std::optional<Decimal>& surcharge) {
  const VatLines lines = find_vat_lines(text);
  // Returned even when empty: a VAT line that is present but unreadable must not be replaced by a
  // derived figure.
  if (lines.labelled) return lines.amount;
  if (!total || !base) return std::nullopt;
  // Solves total = base + VAT + surcharge - withholding for the VAT. Total 1060, base 1000 and
  // withholding 150 give 210.
  Decimal derived = *total - *base;
  if (withholding) derived += *withholding;
  if (surcharge) derived -= *surcharge;
  if (derived >= kZero) return derived;
  return std::nullopt;
}

std::optional<Decimal> find_surcharge_amount(std::string_view text) {
  // Unlike the withholding, a surcharge of zero is returned as found.
  return per_rate_amount(labelled_figures(patterns::surcharge_label(), text));
}

std::optional<Decimal> find_withholding_amount(std::string_view text) {
  auto value = per_rate_amount(labelled_figures(patterns::withholding_label(), text));
  if (!positive(value)) return std::nullopt;
  return value;
}

std::optional<BaseAndVat> base_and_vat_from_summary(std::string_view text, Decimal total) {
  for (const auto& m : patterns::total_label_plain().find_all(text)) {
    const auto tokens = amount_tokens(rest_of_line(text, m.end()));
    if (tokens.size() != 2 || tokens.front().start != 0) continue;
    const Decimal b = tokens[0].value;
    const Decimal v = tokens[1].value;
    // Requiring the VAT not to exceed the base rejects pairs in the wrong order; a VAT of zero
    // passes. With total 5,99, "4,95 1,04" gives base 4,95 and VAT 1,04.
    if (b + v == total && v <= b && positive(b)) return BaseAndVat{b, v, std::nullopt};
  }
  return std::nullopt;
}

std::optional<BaseAndVat> base_and_vat_from_row(std::string_view row, Decimal total) {
  const auto tokens = amount_tokens(row);
  if (tokens.size() < 3 || tokens.back().value != total) return std::nullopt;
  const size_t last = tokens.size() - 1;
  // Tries pairs from the right, with the base before the VAT, so the figures nearest the total
  // win. In "3,20 3,20 0,67 3,87" the first pair tried, the second 3,20 and 0,67, already fits.
  for (size_t vat = last; vat-- > 1;) {
    for (size_t base = vat; base-- > 0;) {
      const Decimal b = tokens[base].value;
      const Decimal v = tokens[vat].value;
      if (b + v == total && v <= b && positive(b)) return BaseAndVat{b, v, std::nullopt};
    }
  }
  // Base, VAT and a withholding written negative, in that order, before the total.
  for (size_t held = last; held-- > 2;) {
    const auto& w = tokens[held];
    // The minus sign is looked for just before the token, whose value is then subtracted as a
    // positive amount.
    if (w.start == 0 || row[w.start - 1] != '-') continue;
    for (size_t vat = held; vat-- > 1;) {
      for (size_t base = vat; base-- > 0;) {
        const Decimal b = tokens[base].value;
        const Decimal v = tokens[vat].value;
        // In "1.000,00 210,00 -150,00 1.060,00" no plain pair gives the total, but 1000 + 210 -
        // 150 does.
        if (b + v - w.value == total && v <= b && w.value <= b && positive(b)) {
          return BaseAndVat{b, v, w.value};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace norvane::kefra
