#include "core/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

#include "core/base/log.h"

namespace norvane::text {

namespace {

// Backtracking steps allowed for one match attempt at one start position. Ordinary patterns over
// a page of invoice text stay far below; a runaway pattern stops within milliseconds.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 16 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

pcre2_code* as_code(void* p) {
  return static_cast<pcre2_code*>(p);
}

// Per-thread match context: the limits and a JIT stack larger than the default 32 KiB.
struct ThreadMatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadMatchContext() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_heap_limit(context, kHeapLimitKiB);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~ThreadMatchContext() {
    pcre2_match_context_free(context);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
  }
};

pcre2_match_context* thread_context() {
  thread_local ThreadMatchContext holder;
  return holder.context;
}

// Per-thread match data, grown to the largest number of groups asked for so far: matching a
// pattern over thousands of short texts should not allocate for each of them.
struct ThreadMatchData {
  pcre2_match_data* data = nullptr;
  uint32_t pairs = 0;
  ~ThreadMatchData() {
    if (data) pcre2_match_data_free(data);
  }
};

pcre2_match_data* thread_match_data(uint32_t pairs) {
  thread_local ThreadMatchData holder;
  if (!holder.data || holder.pairs < pairs) {
    if (holder.data) pcre2_match_data_free(holder.data);
    holder.data = pcre2_match_data_create(pairs, nullptr);
    holder.pairs = pairs;
  }
  return holder.data;
}

// Length of the UTF-8 sequence that starts at `offset` (1 for a stray byte), so that stepping
// over an empty match never lands inside a character.
size_t char_length_at(std::string_view s, size_t offset) {
  const auto lead = static_cast<unsigned char>(s[offset]);
  size_t n = lead < 0x80           ? 1
             : (lead >> 5) == 0x6  ? 2
             : (lead >> 4) == 0xE  ? 3
             : (lead >> 3) == 0x1E ? 4
                                   : 1;
  if (offset + n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[offset + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

RegexMatch::RegexMatch(std::string_view subject, std::vector<std::pair<size_t, size_t>> spans)
    : subject_(subject), spans_(std::move(spans)) {}

bool RegexMatch::matched(size_t group) const {
  return group < spans_.size() && spans_[group].first != PCRE2_UNSET;
}

std::string_view RegexMatch::group(size_t group) const {
  if (!matched(group)) return {};
  const auto& [b, e] = spans_[group];
  return subject_.substr(b, e - b);
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;

  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                   options, &error, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad regular expression at offset " + std::to_string(error_offset) +
                                ": " + reinterpret_cast<const char*>(message) + " in " + pattern_);
  }
  // Without JIT support the interpreter runs the same pattern under the same limits.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  pairs_ = captures + 1;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), code_(other.code_), pairs_(other.pairs_) {
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(as_code(code_));
    pattern_ = std::move(other.pattern_);
    code_ = other.code_;
    pairs_ = other.pairs_;
    other.code_ = nullptr;
  }
  return *this;
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, size_t start, unsigned options,
                                          bool* failed_hard) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = thread_match_data(pairs_);
  // An empty view may carry a null pointer, which PCRE2 accepts only with length 0 of a real
  // buffer.
  static const char kEmpty[1] = {0};
  const char* bytes = subject.data() ? subject.data() : kEmpty;
  const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(),
                             start, options, data, thread_context());
  std::optional<RegexMatch> result;
  if (rc > 0) {
    // The shared match data may hold more pairs than this pattern has groups.
    const uint32_t pairs = std::min(pairs_, pcre2_get_ovector_count(data));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<std::pair<size_t, size_t>> spans;
    spans.reserve(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
      spans.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
    }
    result.emplace(subject, std::move(spans));
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    if (failed_hard) *failed_hard = true;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      logger("text")->warn("regex: match limit reached ({}), treated as no match", rc);
    } else {
      logger("text")->warn("regex: match failed with code {}", rc);
    }
  }
  return result;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t start) const {
  return match_at(subject, start, 0, nullptr);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  size_t position = 0;
  unsigned options = 0;
  while (position <= subject.size()) {
    bool failed = false;
    auto match = match_at(subject, position, options, &failed);
    if (failed) break;
    if (!match) {
      if (options == 0) break;
      // No non-empty match at the position of the last empty one: step one character on.
      if (position >= subject.size()) break;
      position += char_length_at(subject, position);
      options = 0;
      continue;
    }
    position = match->end();
    options = match->start() == match->end() ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  size_t copied = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replacement);
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace norvane::text
