#include "modules/kefra/services/reading/date_parse.h"

#include <array>
#include <charconv>

#include "core/base/log.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_text.h"

namespace norvane::kefra {

namespace {

using text::Regex;

// The pieces of each layout, written as a strict strptime reads them: one- or two-digit day and
// month, exactly four or two year digits, English month names in any case, and any run of white
// space where the layout has a space.
constexpr std::string_view kDay = "(3[01]|[12][0-9]|0[1-9]|[1-9]| [1-9])";
constexpr std::string_view kMonth = "(1[0-2]|0[1-9]|[1-9])";
constexpr std::string_view kYear4 = "([0-9]{4})";
constexpr std::string_view kYear2 = "([0-9]{2})";
constexpr std::string_view kMonthName =
    "(september|february|november|december|january|october|august|march|april|july|june|may)";
constexpr std::string_view kMonthAbbr = "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)";

enum class Part { kDay, kMonth, kYear4, kYear2, kMonthName };

struct Layout {
  Regex regex;
  std::array<Part, 3> parts;  // what each capture group holds, in order
};

std::string_view piece(Part p, bool abbreviated) {
  switch (p) {
    case Part::kDay:
      return kDay;
    case Part::kMonth:
      return kMonth;
    case Part::kYear4:
      return kYear4;
    case Part::kYear2:
      return kYear2;
    case Part::kMonthName:
      return abbreviated ? kMonthAbbr : kMonthName;
  }
  return {};
}

Layout make_layout(std::array<Part, 3> parts, std::array<std::string_view, 2> separators,
                   bool abbreviated = false) {
  std::string pattern = "\\A";
  for (size_t i = 0; i < 3; ++i) {
    pattern += piece(parts[i], abbreviated);
    if (i < 2) pattern += separators[i];
  }
  return Layout{Regex(pattern, text::kCaseless), parts};
}

const std::vector<Layout>& layouts() {
  using P = Part;
  static const std::vector<Layout> all = [] {
    std::vector<Layout> v;
    v.push_back(make_layout({P::kDay, P::kMonth, P::kYear4}, {"/", "/"}));
    v.push_back(make_layout({P::kMonth, P::kDay, P::kYear4}, {"/", "/"}));
    v.push_back(make_layout({P::kYear4, P::kMonth, P::kDay}, {"-", "-"}));
    v.push_back(make_layout({P::kDay, P::kMonth, P::kYear4}, {"-", "-"}));
    v.push_back(make_layout({P::kDay, P::kMonth, P::kYear2}, {"/", "/"}));
    v.push_back(make_layout({P::kMonth, P::kDay, P::kYear2}, {"/", "/"}));
    v.push_back(make_layout({P::kYear4, P::kMonth, P::kDay}, {"/", "/"}));
    v.push_back(make_layout({P::kDay, P::kMonth, P::kYear4}, {"\\.", "\\."}));
    v.push_back(make_layout({P::kDay, P::kMonth, P::kYear2}, {"\\.", "\\."}));
    for (bool abbreviated : {false, true}) {
      v.push_back(make_layout({P::kMonthName, P::kDay, P::kYear4}, {"\\s+", ",\\s+"}, abbreviated));
      v.push_back(make_layout({P::kMonthName, P::kDay, P::kYear4}, {"\\s+", "\\s+"}, abbreviated));
      v.push_back(make_layout({P::kDay, P::kMonthName, P::kYear4}, {"\\s+", "\\s+"}, abbreviated));
    }
    return v;
  }();
  return all;
}

int month_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kAbbr = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string folded = text::fold_case(name.substr(0, 3));
  for (size_t i = 0; i < kAbbr.size(); ++i) {
    if (folded == kAbbr[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

int to_int(std::string_view digits) {
  while (!digits.empty() && digits.front() == ' ')
    digits.remove_prefix(1);
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

bool is_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool valid_date(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const int limit = kDays[m - 1] + (m == 2 && is_leap(y) ? 1 : 0);
  return d <= limit;
}

std::optional<Date> try_layout(const Layout& layout, std::string_view text) {
  auto match = layout.regex.search(text);
  // Like strptime, the first way the layout matches must use up the whole text.
  if (!match || match->end() != text.size()) return std::nullopt;
  int year = 0, month = 0, day = 0;
  for (size_t i = 0; i < 3; ++i) {
    const std::string_view g = match->group(i + 1);
    switch (layout.parts[i]) {
      case Part::kDay:
        day = to_int(g);
        break;
      case Part::kMonth:
        month = to_int(g);
        break;
      case Part::kYear4:
        year = to_int(g);
        break;
      case Part::kYear2: {
        const int yy = to_int(g);
        year = yy <= 68 ? 2000 + yy : 1900 + yy;
        break;
      }
      case Part::kMonthName:
        month = month_from_name(g);
        break;
    }
  }
  if (!valid_date(year, month, day)) return std::nullopt;
  return Date{year, month, day};
}

// Month names in Spanish, Catalan, French, German and Dutch (and English, with the short forms
// the layouts above do not take), as the written dates of European invoices use them.
int month_from_any_name(std::string_view name) {
  struct Name {
    std::string_view text;
    int month;
  };
  static constexpr Name kNames[] = {
      {"january", 1},    {"jan", 1},       {"enero", 1},      {"ene", 1},        {"gener", 1},
      {"janvier", 1},    {"janv", 1},      {"januar", 1},     {"jänner", 1},     {"januari", 1},
      {"february", 2},   {"feb", 2},       {"febrero", 2},    {"febrer", 2},     {"février", 2},
      {"fevrier", 2},    {"févr", 2},      {"fevr", 2},       {"februar", 2},    {"februari", 2},
      {"march", 3},      {"mar", 3},       {"marzo", 3},      {"març", 3},       {"mars", 3},
      {"märz", 3},       {"maerz", 3},     {"mär", 3},        {"maart", 3},      {"mrt", 3},
      {"april", 4},      {"apr", 4},       {"abril", 4},      {"abr", 4},        {"avril", 4},
      {"avr", 4},        {"may", 5},       {"mayo", 5},       {"maig", 5},       {"mai", 5},
      {"mei", 5},        {"june", 6},      {"jun", 6},        {"junio", 6},      {"juny", 6},
      {"juin", 6},       {"juni", 6},      {"july", 7},       {"jul", 7},        {"julio", 7},
      {"juliol", 7},     {"juillet", 7},   {"juil", 7},       {"juli", 7},       {"august", 8},
      {"aug", 8},        {"agosto", 8},    {"ago", 8},        {"agost", 8},      {"août", 8},
      {"aout", 8},       {"augustus", 8},  {"september", 9},  {"sep", 9},        {"sept", 9},
      {"septiembre", 9}, {"setiembre", 9}, {"set", 9},        {"setembre", 9},   {"septembre", 9},
      {"october", 10},   {"oct", 10},      {"octubre", 10},   {"octobre", 10},   {"oktober", 10},
      {"okt", 10},       {"november", 11}, {"nov", 11},       {"noviembre", 11}, {"novembre", 11},
      {"december", 12},  {"dec", 12},      {"diciembre", 12}, {"dic", 12},       {"desembre", 12},
      {"des", 12},       {"décembre", 12}, {"decembre", 12},  {"dezember", 12},  {"dez", 12},
  };
  const std::string folded = text::fold_case(name);
  for (const auto& n : kNames) {
    if (folded == n.text) return n.month;
  }
  return 0;
}

// "23 julio 2026", "19 de julio de 2026", "7. Mai 2014", "3 d'abril de 2024", "Juli 5, 2026".
std::optional<Date> written_date(std::string_view text) {
  static const Regex day_first(
      R"re(\A(\d{1,2})\.?\s+(?:de\s+|d['’]\s*)?(\p{L}+)\.?\s+(?:de\s+)?(\d{4})\z)re",
      text::kCaseless);
  static const Regex month_first(R"re(\A(\p{L}+)\.?\s+(\d{1,2})\s*,?\s+(\d{4})\z)re",
                                 text::kCaseless);
  int day = 0, month = 0, year = 0;
  if (auto m = day_first.search(text)) {
    day = to_int(m->group(1));
    month = month_from_any_name(m->group(2));
    year = to_int(m->group(3));
  } else if (auto m2 = month_first.search(text)) {
    month = month_from_any_name(m2->group(1));
    day = to_int(m2->group(2));
    year = to_int(m2->group(3));
  }
  if (!valid_date(year, month, day)) return std::nullopt;
  return Date{year, month, day};
}

std::optional<Date> date_from_text(std::string_view input, bool from_text) {
  const std::string digits = text::ascii_digits(text::trim(input));
  std::string_view s = digits;
  if (s.empty() || text::fold_case(s) == "nan") return std::nullopt;
  if (const size_t space = s.find(' ');
      space != std::string_view::npos && s.substr(space + 1).find(':') != std::string_view::npos) {
    s = s.substr(0, space);
  }
  for (const auto& layout : layouts()) {
    if (auto date = try_layout(layout, s)) return date;
  }
  if (auto date = written_date(s)) return date;
  logger("kefra.extract")
      ->warn("parse_date: could not parse {}",
             from_text ? quote_for_log(input) : std::string(input));
  return std::nullopt;
}

}  // namespace

std::optional<Date> parse_date(const ParseInput& value) {
  struct Visitor {
    std::optional<Date> operator()(std::monostate) const { return std::nullopt; }
    std::optional<Date> operator()(std::string_view s) const { return date_from_text(s, true); }
    std::optional<Date> operator()(int64_t n) const {
      return date_from_text(std::to_string(n), false);
    }
    std::optional<Date> operator()(double d) const {
      char buffer[64];
      auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      if (ec != std::errc()) return std::nullopt;
      return date_from_text(std::string_view(buffer, static_cast<size_t>(ptr - buffer)), false);
    }
    std::optional<Date> operator()(const Date& d) const { return d; }
    std::optional<Date> operator()(const TimePoint& t) const { return utc_date(t); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace norvane::kefra
