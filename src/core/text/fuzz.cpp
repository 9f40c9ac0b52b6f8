#include "core/text/fuzz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace norvane::fuzz {
namespace {

using Text = std::u32string;
using View = std::u32string_view;

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding

// A byte that does not start a well-formed sequence becomes one code point of its own, taken from
// the lone-surrogate range that well-formed UTF-8 can never produce, so it equals only itself.
constexpr char32_t kInvalidByteBase = 0xDC00;

Text decode_utf8(std::string_view in) {
  Text out;
  out.reserve(in.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  const auto is_continuation = [&](size_t i) { return i < in.size() && (byte(i) & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char lead = byte(i);
    size_t extra = 0;
    char32_t cp = 0;
    char32_t min_cp = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min_cp = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min_cp = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min_cp = 0x10000;
    }
    bool ok = extra > 0;
    for (size_t k = 1; ok && k <= extra; ++k) {
      if (!is_continuation(i + k)) {
        ok = false;
      } else {
        cp = (cp << 6) | (byte(i + k) & 0x3F);
      }
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not well-formed UTF-8.
    ok = ok && cp >= min_cp && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.push_back(cp);
      i += extra + 1;
    } else {
      out.push_back(kInvalidByteBase + lead);
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Bit masks of a pattern for the bit-parallel LCS (Allison-Dix / Hyyrö): bit i of word w of the
// mask of c is set when pattern[64 * w + i] == c.

class PatternMasks {
 public:
  PatternMasks() = default;
  explicit PatternMasks(View pattern)
      : length_(pattern.size()), words_(std::max<size_t>(1, (pattern.size() + 63) / 64)) {
    if (words_ > 1) latin1_many_.assign(256 * words_, 0), zero_many_.assign(words_, 0);
    size_t distinct_others = 0;
    for (char32_t c : pattern)
      distinct_others += c >= 256;
    if (distinct_others > 0) {
      size_t capacity = 8;
      while (capacity < distinct_others * 2)
        capacity *= 2;
      keys_.assign(capacity, kNoKey), rows_.assign(capacity, 0);
    }
    for (size_t pos = 0; pos < pattern.size(); ++pos) {
      row_for_insert(pattern[pos])[pos / 64] |= uint64_t{1} << (pos % 64);
    }
  }

  size_t length() const { return length_; }
  size_t words() const { return words_; }

  const uint64_t* of(char32_t c) const {
    if (c < 256) return words_ == 1 ? &latin1_one_[c] : &latin1_many_[c * words_];
    if (!keys_.empty()) {
      for (size_t slot = hash(c);; slot = (slot + 1) & (keys_.size() - 1)) {
        if (keys_[slot] == c) return &others_[rows_[slot] * words_];
        if (keys_[slot] == kNoKey) break;
      }
    }
    return words_ == 1 ? &kZeroWord : zero_many_.data();
  }

 private:
  static constexpr char32_t kNoKey = 0xFFFFFFFF;
  static constexpr uint64_t kZeroWord = 0;

  size_t hash(char32_t c) const { return (c * 0x9E3779B1u) & (keys_.size() - 1); }

  uint64_t* row_for_insert(char32_t c) {
    if (c < 256) return words_ == 1 ? &latin1_one_[c] : &latin1_many_[c * words_];
    size_t slot = hash(c);
    while (keys_[slot] != kNoKey && keys_[slot] != c)
      slot = (slot + 1) & (keys_.size() - 1);
    if (keys_[slot] == kNoKey) {
      keys_[slot] = c;
      rows_[slot] = static_cast<uint32_t>(others_.size() / words_);
      others_.resize(others_.size() + words_, 0);
    }
    return &others_[rows_[slot] * words_];
  }

  size_t length_ = 0;
  size_t words_ = 1;
  // Short patterns, the common case, keep their table inline and allocate nothing.
  std::array<uint64_t, 256> latin1_one_{};
  std::vector<uint64_t> latin1_many_;
  std::vector<char32_t> keys_;  // open addressing over the characters past Latin-1
  std::vector<uint32_t> rows_;
  std::vector<uint64_t> others_;
  std::vector<uint64_t> zero_many_;
};

// The running state of the bit-parallel LCS of a fixed pattern against a growing text: after
// feeding t[0..n), lcs() is the length of the longest common subsequence of pattern and t[0..n).
class LcsScanner {
 public:
  explicit LcsScanner(const PatternMasks& masks)
      : masks_(masks), state_(masks.words() > 1 ? masks.words() : 0, ~0ULL) {}

  // Returns whether c occurs in the pattern; a character that does not leaves the state as it is.
  bool feed(char32_t c) {
    const uint64_t* match = masks_.of(c);
    if (state_.empty()) {
      const uint64_t u = single_ & match[0];
      single_ = (single_ + u) | (single_ - u);
      return match[0] != 0;
    }
    uint64_t carry = 0;
    uint64_t any = 0;
    for (size_t w = 0; w < state_.size(); ++w) {
      const uint64_t s = state_[w];
      const uint64_t u = s & match[w];
      const uint64_t partial = s + carry;
      const uint64_t sum = partial + u;
      carry = (partial < carry) | (sum < u);
      state_[w] = sum | (s - u);
      any |= match[w];
    }
    return any != 0;
  }

  size_t lcs() const {
    if (state_.empty()) return zeros(single_, 0);
    size_t total = 0;
    for (size_t w = 0; w < state_.size(); ++w)
      total += zeros(state_[w], w);
    return total;
  }

 private:
  // Zero bits of word w of the state that stand for pattern positions.
  size_t zeros(uint64_t word, size_t w) const {
    const size_t bits = masks_.length() - 64 * w;
    const uint64_t valid = bits >= 64 ? ~0ULL : (uint64_t{1} << bits) - 1;
    return static_cast<size_t>(std::popcount(~word & valid));
  }

  const PatternMasks& masks_;
  uint64_t single_ = ~0ULL;
  std::vector<uint64_t> state_;  // used when the pattern needs more than one word
};

size_t lcs_length(const PatternMasks& masks, View text) {
  if (masks.words() == 1) {
    uint64_t s = ~0ULL;
    for (char32_t c : text) {
      const uint64_t u = s & masks.of(c)[0];
      s = (s + u) | (s - u);
    }
    const uint64_t valid = masks.length() == 64 ? ~0ULL : (uint64_t{1} << masks.length()) - 1;
    return static_cast<size_t>(std::popcount(~s & valid));
  }
  LcsScanner scanner(masks);
  for (char32_t c : text)
    scanner.feed(c);
  return scanner.lcs();
}

// Shared prefixes and suffixes belong to every LCS; the rest runs with the shorter as pattern.
size_t lcs_length(View a, View b) {
  size_t affix = 0;
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1), b.remove_prefix(1), ++affix;
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1), b.remove_suffix(1), ++affix;
  }
  if (a.empty() || b.empty()) return affix;
  if (a.size() > b.size()) std::swap(a, b);
  return affix + lcs_length(PatternMasks(a), b);
}

// ---------------------------------------------------------------------------------------------
// Indel scores. Indel distance = |a| + |b| - 2 LCS; similarity = 100 (1 - distance / (|a|+|b|)).

double indel_score(size_t distance, size_t length_sum) {
  if (length_sum == 0) return 100.0;
  return 100.0 * (1.0 - static_cast<double>(distance) / static_cast<double>(length_sum));
}

double score_from_lcs(size_t lcs, size_t len_a, size_t len_b) {
  return indel_score(len_a + len_b - 2 * lcs, len_a + len_b);
}

double apply_cutoff(double score, double cutoff) {
  return score >= cutoff ? score : 0.0;
}

// Whether even an LCS as long as the shorter string stays below the cutoff: no work needed.
bool cannot_reach(size_t len_a, size_t len_b, double cutoff) {
  return score_from_lcs(std::min(len_a, len_b), len_a, len_b) < cutoff;
}

// `a_masks`, when given, are the masks of `a` and spare building the pattern.
double ratio_of(View a, const PatternMasks* a_masks, View b, double cutoff) {
  if (cutoff > 100) return 0;
  if (cannot_reach(a.size(), b.size(), cutoff)) return 0;
  const size_t lcs = a_masks != nullptr ? lcs_length(*a_masks, b) : lcs_length(a, b);
  return apply_cutoff(score_from_lcs(lcs, a.size(), b.size()), cutoff);
}

// ---------------------------------------------------------------------------------------------
// partial_ratio: the best ratio of the shorter string (the needle) against any window of the
// longer one (the haystack). The windows that can be optimal are those of the needle's length,
// and the shorter ones that touch either end of the haystack.

struct NeedleMasks {
  NeedleMasks() = default;
  explicit NeedleMasks(View needle)
      : forward(needle), backward(Text(needle.rbegin(), needle.rend())) {}
  PatternMasks forward;
  PatternMasks backward;  // of the reversed needle, for windows that end at the haystack's end
};

double best_alignment(View needle, const NeedleMasks& masks, View hay, double cutoff) {
  const size_t n = needle.size();
  const size_t last_start = hay.size() - n;
  double best = 0;

  // Windows that touch an end of the haystack and are shorter than the needle: one LCS scan from
  // each end gives all of them. A window whose outer character is not in the needle scores below
  // the window one shorter, so only the others are scored.
  const auto scan_from_edge = [&](const PatternMasks& pattern, auto char_at) {
    LcsScanner scanner(pattern);
    for (size_t len = 1; len < n; ++len) {
      if (scanner.feed(char_at(len))) best = std::max(best, score_from_lcs(scanner.lcs(), n, len));
    }
  };
  scan_from_edge(masks.forward, [&](size_t len) { return hay[len - 1]; });
  scan_from_edge(masks.backward, [&](size_t len) { return hay[hay.size() - len]; });
  if (best == 100.0) return best;

  // Full-length windows. Moving a window by one position drops one character and adds one, so its
  // LCS changes by at most one; between two computed windows lo < hi no window can exceed
  // (L(lo) + L(hi) + hi - lo) / 2. Ranges whose bound cannot beat the best are skipped.
  const auto window_lcs = [&](size_t start) {
    return lcs_length(masks.forward, hay.substr(start, n));
  };
  // A full window scores 100 L / n; only an L that beats the edge windows and meets the cutoff
  // counts, so the search works on whole numbers from here.
  size_t wanted_lcs = static_cast<size_t>(std::max({best, cutoff, 0.0}) * n / 100.0);
  wanted_lcs = wanted_lcs > 0 ? wanted_lcs - 1 : 0;  // the estimate may round either way
  while (wanted_lcs <= n &&
         (score_from_lcs(wanted_lcs, n, n) <= best || score_from_lcs(wanted_lcs, n, n) < cutoff)) {
    ++wanted_lcs;
  }
  if (wanted_lcs > n) return best;
  size_t best_lcs = 0;
  const auto consider = [&](size_t lcs) { best_lcs = std::max(best_lcs, lcs); };
  const auto worth_searching = [&](size_t bound) {
    return bound > best_lcs && bound >= wanted_lcs && best_lcs < n;
  };
  const auto result = [&] { return std::max(best, score_from_lcs(best_lcs, n, n)); };
  struct Range {
    size_t lo, hi, lcs_lo, lcs_hi;
  };
  const size_t first_lcs = window_lcs(0);
  consider(first_lcs);
  if (last_start == 0) return result();
  const size_t last_lcs = window_lcs(last_start);
  consider(last_lcs);
  // Depth first, halving each range: the stack never holds more than two ranges a level.
  std::array<Range, 2 * 64> pending;
  size_t depth = 0;
  pending[depth++] = {0, last_start, first_lcs, last_lcs};
  while (depth > 0) {
    const Range r = pending[--depth];
    if (r.hi - r.lo < 2) continue;
    const size_t bound = std::min(n, (r.lcs_lo + r.lcs_hi + (r.hi - r.lo)) / 2);
    if (!worth_searching(bound)) continue;
    const size_t mid = r.lo + (r.hi - r.lo) / 2;
    const size_t mid_lcs = window_lcs(mid);
    consider(mid_lcs);
    pending[depth++] = {mid, r.hi, mid_lcs, r.lcs_hi};
    pending[depth++] = {r.lo, mid, r.lcs_lo, mid_lcs};
  }
  return result();
}

double partial_ratio_of(View a, const NeedleMasks* a_masks, View b, const NeedleMasks* b_masks,
                        double cutoff) {
  if (a.size() > b.size()) std::swap(a, b), std::swap(a_masks, b_masks);
  if (cutoff > 100) return 0;
  if (a.empty() || b.empty()) return a.size() == b.size() ? 100.0 : 0.0;

  NeedleMasks built_a;
  if (a_masks == nullptr) built_a = NeedleMasks(a), a_masks = &built_a;
  double best = best_alignment(a, *a_masks, b, cutoff);
  // With equal lengths neither string is the natural needle: both directions are tried.
  if (best != 100.0 && a.size() == b.size()) {
    NeedleMasks built_b;
    if (b_masks == nullptr) built_b = NeedleMasks(b), b_masks = &built_b;
    best = std::max(best, best_alignment(b, *b_masks, a, std::max(cutoff, best)));
  }
  return apply_cutoff(best, cutoff);
}

// ---------------------------------------------------------------------------------------------
// Tokens: split on whitespace, sorted by code point.

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

using Words = std::vector<View>;

size_t joined_length(const Words& words) {
  size_t total = words.empty() ? 0 : words.size() - 1;
  for (View w : words)
    total += w.size();
  return total;
}

Text join(const Words& words) {
  Text out;
  out.reserve(joined_length(words));
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(U' ');
    out.append(words[i]);
  }
  return out;
}

// The views point into the text the tokens were taken from, which must outlive them.
struct Tokens {
  enum class Joined { kSkip, kBuild };
  Tokens() = default;
  Tokens(View text, Joined with_joined) {
    sorted.reserve(text.size() / 2 + 1);
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || is_space(text[i])) {
        if (i > start) sorted.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    std::sort(sorted.begin(), sorted.end());
    if (with_joined == Joined::kBuild) joined = join(sorted);
  }
  Words sorted;  // with repeats
  Text joined;   // the sorted tokens, single spaces between them, when asked for
};

// The distinct words of a and b split into those both have and those only one has, each sorted.
struct Decomposition {
  Decomposition(const Words& a, const Words& b) {
    common.reserve(std::min(a.size(), b.size()));
    only_a.reserve(a.size());
    only_b.reserve(b.size());
    size_t i = 0, j = 0;
    // Both lists are sorted: a merge, stepping over repeats.
    const auto next = [](const Words& words, size_t k) {
      const View current = words[k];
      while (k < words.size() && words[k] == current)
        ++k;
      return k;
    };
    while (i < a.size() || j < b.size()) {
      if (j == b.size() || (i < a.size() && a[i] < b[j])) {
        only_a.push_back(a[i]), i = next(a, i);
      } else if (i == a.size() || b[j] < a[i]) {
        only_b.push_back(b[j]), j = next(b, j);
      } else {
        common.push_back(a[i]), i = next(a, i), j = next(b, j);
      }
    }
  }
  bool one_contains_other() const { return !common.empty() && (only_a.empty() || only_b.empty()); }
  Words common, only_a, only_b;
};

// The best ratio among the joined texts "common", "common only_a" and "common only_b": the two
// extended texts against each other and each against the common part, computed from the
// differences alone.
double set_comparison_score(const Decomposition& d) {
  const Text a_rest = join(d.only_a);
  const Text b_rest = join(d.only_b);
  const size_t common_len = joined_length(d.common);
  const size_t separator = common_len != 0 ? 1 : 0;
  const size_t with_a_len = common_len + separator + a_rest.size();
  const size_t with_b_len = common_len + separator + b_rest.size();

  const size_t rest_distance = a_rest.size() + b_rest.size() - 2 * lcs_length(a_rest, b_rest);
  double best = indel_score(rest_distance, with_a_len + with_b_len);
  if (common_len == 0) return best;
  // "common" is a prefix of "common + rest": their distance is the separator and the rest.
  best = std::max(best, indel_score(separator + a_rest.size(), common_len + with_a_len));
  best = std::max(best, indel_score(separator + b_rest.size(), common_len + with_b_len));
  return best;
}

// One side of a comparison, with whatever was prepared for it ahead of time (null: build on use).
struct Subject {
  View text;
  const NeedleMasks* masks = nullptr;
  const Tokens* tokens = nullptr;
  const NeedleMasks* joined_masks = nullptr;
};

// Tokens of a subject, taken from it when prepared and built into `storage` otherwise.
const Tokens& tokens_of(const Subject& s, Tokens& storage,
                        Tokens::Joined with_joined = Tokens::Joined::kBuild) {
  if (s.tokens != nullptr) return *s.tokens;
  storage = Tokens(s.text, with_joined);
  return storage;
}

const PatternMasks* forward_masks(const NeedleMasks* m) {
  return m ? &m->forward : nullptr;
}

double ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  return ratio_of(a.text, forward_masks(a.masks), b.text, cutoff);
}

double partial_ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  return partial_ratio_of(a.text, a.masks, b.text, b.masks, cutoff);
}

double token_sort_ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  if (cutoff > 100) return 0;
  Tokens ta_storage, tb_storage;
  const Tokens& ta = tokens_of(a, ta_storage);
  const Tokens& tb = tokens_of(b, tb_storage);
  return ratio_of(ta.joined, forward_masks(a.joined_masks), tb.joined, cutoff);
}

double token_set_ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  if (cutoff > 100) return 0;
  Tokens ta_storage, tb_storage;
  // The set comparison works on the words alone: no joined text is needed.
  const Tokens& ta = tokens_of(a, ta_storage, Tokens::Joined::kSkip);
  const Tokens& tb = tokens_of(b, tb_storage, Tokens::Joined::kSkip);
  if (ta.sorted.empty() || tb.sorted.empty()) return 0;
  const Decomposition d(ta.sorted, tb.sorted);
  if (d.one_contains_other()) return 100;
  return apply_cutoff(set_comparison_score(d), cutoff);
}

// The better of the token-sort and token-set ratios, sharing one tokenisation.
double token_ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  if (cutoff > 100) return 0;
  Tokens ta_storage, tb_storage;
  const Tokens& ta = tokens_of(a, ta_storage);
  const Tokens& tb = tokens_of(b, tb_storage);
  const Decomposition d(ta.sorted, tb.sorted);
  if (d.one_contains_other()) return 100;
  const double sorted = ratio_of(ta.joined, forward_masks(a.joined_masks), tb.joined, cutoff);
  return apply_cutoff(std::max(sorted, set_comparison_score(d)), cutoff);
}

double partial_token_ratio_impl(const Subject& a, const Subject& b, double cutoff) {
  if (cutoff > 100) return 0;
  Tokens ta_storage, tb_storage;
  const Tokens& ta = tokens_of(a, ta_storage);
  const Tokens& tb = tokens_of(b, tb_storage);
  const Decomposition d(ta.sorted, tb.sorted);
  // A shared word aligns perfectly with itself.
  if (!d.common.empty()) return 100;
  const double all_words =
      partial_ratio_of(ta.joined, a.joined_masks, tb.joined, b.joined_masks, cutoff);
  // Without repeated words the differences are the same strings again.
  if (ta.sorted.size() == d.only_a.size() && tb.sorted.size() == d.only_b.size()) return all_words;
  const double distinct_words = partial_ratio_of(join(d.only_a), nullptr, join(d.only_b), nullptr,
                                                 std::max(cutoff, all_words));
  return std::max(all_words, distinct_words);
}

double wratio_impl(const Subject& a, const Subject& b, double cutoff) {
  constexpr double kUnbaseScale = 0.95;
  if (cutoff > 100) return 0;
  const size_t len_a = a.text.size(), len_b = b.text.size();
  if (len_a == 0 || len_b == 0) return 0;
  const double len_ratio = len_a > len_b ? static_cast<double>(len_a) / static_cast<double>(len_b)
                                         : static_cast<double>(len_b) / static_cast<double>(len_a);

  double best = ratio_impl(a, b, cutoff);
  if (len_ratio < 1.5) {
    cutoff = std::max(cutoff, best) / kUnbaseScale;
    return std::max(best, token_ratio_impl(a, b, cutoff) * kUnbaseScale);
  }
  // Strings of very different lengths are compared by their best-aligned parts, at a discount
  // that grows past a length ratio of 8 (exactly 8 still takes the milder one). The cutoffs
  // passed on follow the reference formula.
  const double partial_scale = len_ratio <= 8.0 ? 0.9 : 0.6;
  cutoff = std::max(cutoff, best) / partial_scale;
  best = std::max(best, partial_ratio_impl(a, b, cutoff) * partial_scale);
  cutoff = std::max(cutoff, best) / kUnbaseScale;
  return std::max(best, partial_token_ratio_impl(a, b, cutoff) * kUnbaseScale * partial_scale);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free functions

double ratio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return ratio_impl({ta}, {tb}, score_cutoff);
}

double partial_ratio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return partial_ratio_impl({ta}, {tb}, score_cutoff);
}

double token_sort_ratio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return token_sort_ratio_impl({ta}, {tb}, score_cutoff);
}

double token_set_ratio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return token_set_ratio_impl({ta}, {tb}, score_cutoff);
}

double partial_token_ratio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return partial_token_ratio_impl({ta}, {tb}, score_cutoff);
}

double WRatio(std::string_view a, std::string_view b, double score_cutoff) {
  const Text ta = decode_utf8(a), tb = decode_utf8(b);
  return wratio_impl({ta}, {tb}, score_cutoff);
}

// ---------------------------------------------------------------------------------------------
// CachedQuery

struct CachedQuery::Impl {
  explicit Impl(std::string_view query)
      : text(decode_utf8(query)),
        masks(text),
        tokens(text, Tokens::Joined::kBuild),
        joined_masks(tokens.joined),
        subject{text, &masks, &tokens, &joined_masks} {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const Text text;
  const NeedleMasks masks;
  const Tokens tokens;  // views into `text`
  const NeedleMasks joined_masks;
  const Subject subject;
};

CachedQuery::CachedQuery(std::string_view query) : impl_(new Impl(query)) {}
CachedQuery::~CachedQuery() {
  delete impl_;
}
CachedQuery::CachedQuery(CachedQuery&& other) noexcept
    : impl_(std::exchange(other.impl_, nullptr)) {}
CachedQuery& CachedQuery::operator=(CachedQuery&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

double CachedQuery::ratio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return ratio_impl(impl_->subject, {t}, score_cutoff);
}

double CachedQuery::partial_ratio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return partial_ratio_impl(impl_->subject, {t}, score_cutoff);
}

double CachedQuery::token_sort_ratio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return token_sort_ratio_impl(impl_->subject, {t}, score_cutoff);
}

double CachedQuery::token_set_ratio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return token_set_ratio_impl(impl_->subject, {t}, score_cutoff);
}

double CachedQuery::partial_token_ratio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return partial_token_ratio_impl(impl_->subject, {t}, score_cutoff);
}

double CachedQuery::WRatio(std::string_view choice, double score_cutoff) const {
  const Text t = decode_utf8(choice);
  return wratio_impl(impl_->subject, {t}, score_cutoff);
}

// ---------------------------------------------------------------------------------------------
// TokenSet

TokenSet::TokenSet(std::string_view text) {
  const Text decoded = decode_utf8(text);
  const Tokens tokens(decoded, Tokens::Joined::kSkip);
  joined_.reserve(decoded.size());
  for (size_t i = 0; i < tokens.sorted.size(); ++i) {
    if (i > 0 && tokens.sorted[i] == tokens.sorted[i - 1]) continue;
    if (!joined_.empty()) joined_.push_back(U' ');
    words_.push_back(
        {static_cast<uint32_t>(joined_.size()), static_cast<uint32_t>(tokens.sorted[i].size())});
    joined_.append(tokens.sorted[i]);
  }
}

// The same steps as token_set_ratio_impl, counting lengths instead of joining words: the texts
// are only built when the lengths leave the score in doubt.
double token_set_ratio(const TokenSet& a, const TokenSet& b, double cutoff) {
  if (cutoff > 100) return 0;
  if (a.words_.empty() || b.words_.empty()) return 0;
  const auto word = [](const TokenSet& s, size_t k) {
    return View(s.joined_).substr(s.words_[k].begin, s.words_[k].size);
  };
  // Joined, n words of c characters in all take c + n - 1.
  struct Part {
    size_t words = 0, chars = 0;
    void add(size_t size) { ++words, chars += size; }
    size_t joined() const { return words == 0 ? 0 : chars + words - 1; }
  };
  Part common, only_a, only_b;
  for (size_t i = 0, j = 0; i < a.words_.size() || j < b.words_.size();) {
    const int order = i == a.words_.size()   ? 1
                      : j == b.words_.size() ? -1
                                             : word(a, i).compare(word(b, j));
    if (order < 0) {
      only_a.add(a.words_[i++].size);
    } else if (order > 0) {
      only_b.add(b.words_[j++].size);
    } else {
      common.add(a.words_[i].size), ++i, ++j;
    }
  }
  if (common.words > 0 && (only_a.words == 0 || only_b.words == 0)) return 100;

  const size_t common_len = common.joined();
  const size_t separator = common_len != 0 ? 1 : 0;
  const size_t a_rest = only_a.joined(), b_rest = only_b.joined();
  const size_t with_a_len = common_len + separator + a_rest;
  const size_t with_b_len = common_len + separator + b_rest;
  // The scores against the common part need no characters; -1 when there is none.
  double known = -1;
  if (common_len != 0) {
    known = std::max(indel_score(separator + a_rest, common_len + with_a_len),
                     indel_score(separator + b_rest, common_len + with_b_len));
  }
  // The rests can share at most the shorter one.
  const size_t rest_sum = a_rest + b_rest;
  const double rest_bound =
      indel_score(rest_sum - 2 * std::min(a_rest, b_rest), with_a_len + with_b_len);
  if (rest_bound <= known) return apply_cutoff(known, cutoff);
  if (rest_bound < cutoff) return 0;

  size_t lcs = 0;
  if (common.words == 0) {
    lcs = lcs_length(View(a.joined_), View(b.joined_));
  } else {
    // The words of `s` that `other` lacks, joined, into a buffer kept for the next call.
    const auto rest = [&](const TokenSet& s, const TokenSet& other, Text& out) -> View {
      out.clear();
      size_t j = 0;
      for (size_t i = 0; i < s.words_.size(); ++i) {
        const View w = word(s, i);
        while (j < other.words_.size() && word(other, j) < w)
          ++j;
        if (j < other.words_.size() && word(other, j) == w) continue;
        if (!out.empty()) out.push_back(U' ');
        out.append(w);
      }
      return out;
    };
    thread_local Text a_text, b_text;
    lcs = lcs_length(rest(a, b, a_text), rest(b, a, b_text));
  }
  const double rest_score = indel_score(rest_sum - 2 * lcs, with_a_len + with_b_len);
  return apply_cutoff(std::max(rest_score, known), cutoff);
}

}  // namespace norvane::fuzz
