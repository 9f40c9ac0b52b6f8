/*
 * Case mapping, normalization and scanning of UTF-8 text on top of ICU. Case mapping and NFKD
 * convert to ICU's UTF-16 string and back, with a byte-wise shortcut for ASCII in the case
 * functions. The scanning functions walk the bytes through next_code_point() instead, so trim()
 * and first_code_points() can return slices of their input, which must outlive the result. No
 * function keeps state between calls.
 */
#include "core/text/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace norvane::text {

namespace {

// True for empty text. The cast matters where char is signed, since bytes from 0x80 up would
// otherwise compare as negative.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Decodes the code point at `i` and advances `i`; a malformed sequence gives U+FFFD and advances
// by at least one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  // Needs `i` below the size on entry; each caller tests that first.
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()),
                  c);
  i = static_cast<size_t>(index);
  return static_cast<char32_t>(c);
}

}  // namespace

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      // An explicit range keeps the result independent of the C locale, which std::toupper would
      // consult.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = from_utf8(utf8);
  // The root locale avoids language-specific rules, such as the Turkish dotted capital I.
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string fold_case(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = from_utf8(utf8);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return to_utf8(u);
}

std::string nfkd(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  // When ICU cannot supply or run the normalizer, the text comes back undecomposed but still valid
  // UTF-8. The instance is a singleton owned by ICU and must not be deleted.
  if (U_FAILURE(status) || normalizer == nullptr) return to_valid_utf8(utf8);
  icu::UnicodeString out = normalizer->normalize(from_utf8(utf8), status);
  if (U_FAILURE(status)) return to_valid_utf8(utf8);
  return to_utf8(out);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(p, i, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value. Empty input never enters the
    // loop and is valid.
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // One bad byte grows to the three bytes of U+FFFD, so the extra 8 covers four such replacements
  // before the string reallocates.
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const char32_t c = next_code_point(bytes, i);
    char buffer[4];
    int32_t n = 0;
    // This macro does no checks; it relies on next_code_point() yielding an encodable code point,
    // which takes at most four bytes.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), n, static_cast<UChar32>(c));
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero width space just past this run, does not count as space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    // Decoding moves a copy, so the first non-space character stays in the result.
    size_t next = begin;
    if (!is_space(next_code_point(utf8, next))) break;
    begin = next;
  }
  size_t end = utf8.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // Continuation bytes have the form 10xxxxxx, and a sequence has at most four bytes. For a
    // final E3 80 80 (U+3000), `start` moves back two bytes to E3.
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    // Decoding forward must land exactly on `end`. In "a\x80" the step back reaches "a", which
    // decodes to one byte and stops short, so trimming ends there.
    size_t probe = start;
    const char32_t c = next_code_point(utf8, probe);
    if (probe != end) {
      // Not a whole code point: a stray trailing byte, which is never space.
      break;
    }
    if (!is_space(c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

size_t code_point_count(std::string_view utf8) {
  size_t count = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    next_code_point(utf8, i);
    ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t taken = 0; taken < n && i < utf8.size(); ++taken)
    next_code_point(utf8, i);
  return utf8.substr(0, i);
}

std::string ascii_digits(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t begin = i;
    const char32_t c = next_code_point(utf8, i);
    // ASCII digits need no change and take the copying branch. "٣" has digit value 3 and becomes
    // '0' + 3, while other characters keep their source bytes.
    if (c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    } else {
      out.append(utf8.substr(begin, i - begin));
    }
  }
  return out;
}

}  // namespace norvane::text
