#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::fuzz {

// String similarity on a 0-100 scale over Unicode code points (the input is UTF-8; invalid
// bytes count as single code points). No preprocessing: callers upper-case or fold first.
// A score below `score_cutoff` is reported as 0.
double ratio(std::string_view a, std::string_view b, double score_cutoff = 0);
double partial_ratio(std::string_view a, std::string_view b, double score_cutoff = 0);
double token_sort_ratio(std::string_view a, std::string_view b, double score_cutoff = 0);
double token_set_ratio(std::string_view a, std::string_view b, double score_cutoff = 0);
double partial_token_ratio(std::string_view a, std::string_view b, double score_cutoff = 0);
double WRatio(std::string_view a, std::string_view b, double score_cutoff = 0);

// One query compared against many choices: the query's code points, tokens and bit masks are
// computed once. Scores equal the free functions' with the query as first argument; the const
// members may be called from several threads at once.
class CachedQuery {
 public:
  explicit CachedQuery(std::string_view query);
  ~CachedQuery();
  CachedQuery(CachedQuery&&) noexcept;
  CachedQuery& operator=(CachedQuery&&) noexcept;

  double ratio(std::string_view choice, double score_cutoff = 0) const;
  double partial_ratio(std::string_view choice, double score_cutoff = 0) const;
  double token_sort_ratio(std::string_view choice, double score_cutoff = 0) const;
  double token_set_ratio(std::string_view choice, double score_cutoff = 0) const;
  double partial_token_ratio(std::string_view choice, double score_cutoff = 0) const;
  double WRatio(std::string_view choice, double score_cutoff = 0) const;

 private:
  struct Impl;
  Impl* impl_;
};

// A text prepared for the token-set ratio alone: decoded once, its distinct words sorted and
// joined. Far lighter than a CachedQuery, for comparing many texts with many others, each of
// them prepared once.
class TokenSet {
 public:
  explicit TokenSet(std::string_view text);

 private:
  friend double token_set_ratio(const TokenSet& a, const TokenSet& b, double score_cutoff);
  std::u32string joined_;  // the distinct words, sorted, single spaces between them
  struct Word {
    uint32_t begin, size;
  };
  std::vector<Word> words_;  // into joined_
};

// Equals token_set_ratio() of the two texts the sets were prepared from. Below a cutoff, the
// lengths alone often prove the score out of reach before any comparison of characters.
double token_set_ratio(const TokenSet& a, const TokenSet& b, double score_cutoff = 0);

}  // namespace norvane::fuzz
