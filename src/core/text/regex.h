#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::text {

// Pattern options. Every pattern is compiled for UTF-8 with Unicode properties (\d, \w, \s and \b
// cover non-ASCII digits, letters and spaces) and with "\n" as the only line break.
enum RegexFlag : unsigned {
  kRegexNone = 0,
  kCaseless = 1u << 0,   // Unicode case folding
  kMultiline = 1u << 1,  // ^ and $ also at every line break
  kDotAll = 1u << 2,     // . also matches a line break
};

// One match: the spans of the whole match (group 0) and of every capture group, as byte offsets
// into the subject it was taken from (the subject must outlive the match).
class RegexMatch {
 public:
  RegexMatch(std::string_view subject, std::vector<std::pair<size_t, size_t>> spans);

  size_t group_count() const { return spans_.size(); }  // including group 0
  bool matched(size_t group) const;
  // The text of a group; empty when the group did not take part in the match.
  std::string_view group(size_t group = 0) const;
  std::string str(size_t group = 0) const { return std::string(this->group(group)); }
  size_t start(size_t group = 0) const { return spans_.at(group).first; }
  size_t end(size_t group = 0) const { return spans_.at(group).second; }

 private:
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> spans_;
};

// A PCRE2 pattern compiled once (JIT when available) and shared by any number of threads.
//
// Every match runs under a backtracking limit, a heap limit and a depth limit, so that no input
// can make a pattern run for minutes: a match that reaches a limit counts as no match (and a
// warning is logged), and find_all() keeps what it found before it. Subjects need not be valid
// UTF-8: invalid sequences never match anything but do not stop the search around them.
class Regex {
 public:
  // Throws std::invalid_argument naming the pattern and the offset of a compile error.
  explicit Regex(std::string_view pattern, unsigned flags = kRegexNone);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after byte offset `start`.
  std::optional<RegexMatch> search(std::string_view subject, size_t start = 0) const;
  // Successive non-overlapping matches from left to right. An empty match is followed by a search
  // one character further on, so the scan always advances.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  size_t count(std::string_view subject) const { return find_all(subject).size(); }
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Every match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  const std::string& pattern() const { return pattern_; }

 private:
  // Runs one match; nullopt when there is none or a limit was reached.
  std::optional<RegexMatch> match_at(std::string_view subject, size_t start, unsigned options,
                                     bool* failed_hard) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8*
  uint32_t pairs_ = 1;    // the whole match and every capture group
};

}  // namespace norvane::text
