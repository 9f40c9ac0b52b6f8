#pragma once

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

}  // namespace norvane::fuzz
