#include "core/text/fuzz.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace norvane::fuzz {
namespace {

using Scorer = std::function<double(std::string_view, std::string_view, double)>;

struct NamedScorer {
  const char* name;
  Scorer free_function;
  std::function<double(const CachedQuery&, std::string_view, double)> cached;
};

const std::array<NamedScorer, 6>& scorers() {
  static const std::array<NamedScorer, 6> all{{
      {"ratio", ratio, [](const CachedQuery& q, auto c, double k) { return q.ratio(c, k); }},
      {"partial_ratio", partial_ratio,
       [](const CachedQuery& q, auto c, double k) { return q.partial_ratio(c, k); }},
      {"token_sort_ratio", token_sort_ratio,
       [](const CachedQuery& q, auto c, double k) { return q.token_sort_ratio(c, k); }},
      {"token_set_ratio",
       static_cast<double (*)(std::string_view, std::string_view, double)>(token_set_ratio),
       [](const CachedQuery& q, auto c, double k) { return q.token_set_ratio(c, k); }},
      {"partial_token_ratio", partial_token_ratio,
       [](const CachedQuery& q, auto c, double k) { return q.partial_token_ratio(c, k); }},
      {"WRatio", WRatio, [](const CachedQuery& q, auto c, double k) { return q.WRatio(c, k); }},
  }};
  return all;
}

struct GoldenRow {
  int line = 0;
  std::string s1, s2;
  std::array<double, 6> expected{};
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t'))
    fields.push_back(field);
  return fields;
}

// Reference scores of the published library, one pair of JSON-quoted strings a line.
std::vector<GoldenRow> load_golden() {
  std::ifstream in(NORVANE_SOURCE_DIR "/tests/fixtures/fuzz_golden.tsv");
  EXPECT_TRUE(in.good()) << "golden file missing";
  std::vector<GoldenRow> rows;
  std::string line;
  std::getline(in, line);  // header
  int line_no = 1;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty()) continue;
    const auto fields = split_tabs(line);
    EXPECT_EQ(fields.size(), 8u) << "line " << line_no;
    if (fields.size() != 8) continue;
    GoldenRow row;
    row.line = line_no;
    row.s1 = nlohmann::json::parse(fields[0]).get<std::string>();
    row.s2 = nlohmann::json::parse(fields[1]).get<std::string>();
    for (size_t i = 0; i < 6; ++i)
      row.expected[i] = std::stod(fields[2 + i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<GoldenRow>& golden() {
  static const std::vector<GoldenRow> rows = load_golden();
  return rows;
}

constexpr double kTolerance = 1e-6;
constexpr int kReportedMismatches = 25;

TEST(FuzzGolden, EveryScoreOfEveryRowMatchesTheReference) {
  ASSERT_EQ(golden().size(), 1110u);
  int mismatches = 0;
  for (const GoldenRow& row : golden()) {
    for (size_t i = 0; i < scorers().size(); ++i) {
      const double got = scorers()[i].free_function(row.s1, row.s2, 0);
      if (std::abs(got - row.expected[i]) <= kTolerance) continue;
      if (++mismatches <= kReportedMismatches) {
        ADD_FAILURE() << "line " << row.line << " " << scorers()[i].name << "("
                      << nlohmann::json(row.s1).dump() << ", " << nlohmann::json(row.s2).dump()
                      << "): got " << got << ", expected " << row.expected[i];
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "scores differing from the reference";
}

// The cached query must give the free functions' answers, whichever side is longer.
TEST(FuzzCachedQuery, AgreesWithTheFreeFunctionsInBothDirections) {
  int mismatches = 0;
  for (const GoldenRow& row : golden()) {
    const CachedQuery q1(row.s1), q2(row.s2);
    for (const NamedScorer& scorer : scorers()) {
      const double forward = scorer.free_function(row.s1, row.s2, 0);
      const double backward = scorer.free_function(row.s2, row.s1, 0);
      if (scorer.cached(q1, row.s2, 0) != forward || scorer.cached(q2, row.s1, 0) != backward) {
        if (++mismatches <= kReportedMismatches) {
          ADD_FAILURE() << "line " << row.line << " " << scorer.name << ": cached differs";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A cutoff at a pair's score keeps it, one just above turns it into 0: the pruning that cutoffs
// allow inside the scorers never loses the best alignment.
TEST(FuzzCutoff, KeepsScoresAtTheCutoffAndZeroesThoseBelow) {
  int mismatches = 0;
  for (const GoldenRow& row : golden()) {
    const CachedQuery query(row.s1);
    for (const NamedScorer& scorer : scorers()) {
      const double score = scorer.free_function(row.s1, row.s2, 0);
      if (score == 0) continue;
      const bool ok = std::abs(scorer.free_function(row.s1, row.s2, score - 1e-9) - score) < 1e-9 &&
                      std::abs(scorer.cached(query, row.s2, score - 1e-9) - score) < 1e-9 &&
                      scorer.free_function(row.s1, row.s2, score + 1e-6) == 0 &&
                      scorer.cached(query, row.s2, score + 1e-6) == 0;
      if (!ok && ++mismatches <= kReportedMismatches) {
        ADD_FAILURE() << "line " << row.line << " " << scorer.name << ": cutoff at " << score;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ratio("ABCD", "ABCD", 100), 100.0);
  EXPECT_EQ(ratio("ABCD", "ABCD", 101), 0.0);
}

size_t plain_lcs(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (char ca : a) {
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = ca == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    std::swap(row, prev);
  }
  return prev[b.size()];
}

double plain_ratio(std::string_view a, std::string_view b) {
  return 100.0 * 2 * plain_lcs(a, b) / (a.size() + b.size());
}

// Deterministic strings over a small alphabet, so that long ones share many characters.
std::string pseudo_random_text(uint32_t& seed, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out.push_back(static_cast<char>('A' + (seed >> 24) % 5));
  }
  return out;
}

// Multi-word bit masks: strings far past 64 code points, against a plain dynamic-programming LCS.
// Prepared token sets give the free function's score exactly, and a cutoff keeps a score at or
// above it and turns one below into 0, whichever bound decides the pair.
TEST(FuzzTokenSet, EqualsTheFreeFunctionUnderAnyCutoff) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"ACME SUMINISTROS SL", "RECIBO ACME SL"},
      {"ACME SUMINISTROS SL", "ADEUDO ACME SUMINISTROS SL REF 12345678"},
      {"VEGA DIGITAL SA", "COMPRA TARJ. COMERCIO 4711"},
      {"ORION ORION  LUMEN", "LUMEN ORIONS ORION"},
      {"", "ACME"},
      {"   ", "   "}};
  for (const GoldenRow& row : golden())
    pairs.emplace_back(row.s1, row.s2);
  int mismatches = 0;
  for (const auto& [s1, s2] : pairs) {
    const TokenSet a(s1), b(s2);
    for (const auto& [x, y, tx, ty] :
         {std::tuple{&s1, &s2, &a, &b}, std::tuple{&s2, &s1, &b, &a}}) {
      const double plain = token_set_ratio(*x, *y);
      for (const double cutoff : {0.0, plain - 1e-9, plain + 1e-6, 80 - 1e-6, 50.0}) {
        const double expected = plain >= cutoff ? plain : 0;
        if (token_set_ratio(*tx, *ty, cutoff) != expected && ++mismatches <= kReportedMismatches) {
          ADD_FAILURE() << nlohmann::json(*x).dump() << " / " << nlohmann::json(*y).dump()
                        << " at cutoff " << cutoff << ": got " << token_set_ratio(*tx, *ty, cutoff)
                        << ", expected " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FuzzRatio, LongStringsMatchAPlainLcs) {
  uint32_t seed = 7;
  for (const auto& [len_a, len_b] : {std::pair{300, 300}, {130, 70}, {64, 65}, {200, 129}}) {
    const std::string a = pseudo_random_text(seed, len_a), b = pseudo_random_text(seed, len_b);
    EXPECT_NEAR(ratio(a, b), plain_ratio(a, b), kTolerance) << len_a << "/" << len_b;
    EXPECT_NEAR(CachedQuery(a).ratio(b), plain_ratio(a, b), kTolerance);
  }
}

// The pruned window search of partial_ratio against trying every candidate window: those as long
// as the needle, and the shorter ones at either end of the haystack.
TEST(FuzzPartialRatio, PrunedSearchFindsTheBestWindowOfLongNeedles) {
  uint32_t seed = 11;
  for (const auto& [needle_len, hay_len] :
       {std::pair{70, 200}, {100, 101}, {65, 300}, {130, 140}, {20, 90}, {80, 80}}) {
    const std::string needle = pseudo_random_text(seed, needle_len);
    const std::string hay = pseudo_random_text(seed, hay_len);
    const std::string_view h(hay);
    double expected = 0;
    for (size_t start = 0; start + needle.size() <= hay.size(); ++start) {
      expected = std::max(expected, plain_ratio(needle, h.substr(start, needle.size())));
    }
    for (size_t len = 1; len < needle.size(); ++len) {
      expected = std::max(expected, plain_ratio(needle, h.substr(0, len)));
      expected = std::max(expected, plain_ratio(needle, h.substr(h.size() - len)));
    }
    if (needle.size() == hay.size()) {  // equal lengths: either may be the needle
      for (size_t len = 1; len < hay.size(); ++len) {
        expected = std::max(expected, plain_ratio(hay, std::string_view(needle).substr(0, len)));
        expected = std::max(expected, plain_ratio(hay, std::string_view(needle).substr(len)));
      }
    }
    EXPECT_NEAR(partial_ratio(needle, hay), expected, kTolerance) << needle_len << "/" << hay_len;
    EXPECT_NEAR(partial_ratio(hay, needle), expected, kTolerance);
    EXPECT_NEAR(CachedQuery(needle).partial_ratio(hay), expected, kTolerance);
  }
}

// Scores count code points, not bytes; a stray byte is one code point equal only to itself.
TEST(FuzzRatio, CountsCodePointsAndKeepsInvalidBytesApart) {
  EXPECT_NEAR(ratio("IBÁÑEZ", "IBANEZ"), 100.0 * 8 / 12, kTolerance);
  EXPECT_NEAR(ratio("AB\xC3", "AB\xC3"), 100.0, kTolerance);
  EXPECT_NEAR(ratio("AB\xC3", "AB\xC3\x81"), 100.0 * 4 / 6, kTolerance);
  EXPECT_NEAR(ratio("A\xFF", "A\xFE"), 50.0, kTolerance);
}

}  // namespace
}  // namespace norvane::fuzz
